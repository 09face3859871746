// Stands in for libcorvasin.so in the resource lookup tests: a module whose folder holds the
// test resource modules.
extern "C" __attribute__((visibility("default"))) int CorvasinAnchor() { return 1; }
