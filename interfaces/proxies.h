// The proxies of the type libraries in this folder. A process that passes their interfaces
// to another process, or receives them from one, calls these once before (each also
// registers its type library).
#pragma once

namespace proxies {
void Harbinex20();
void Torvane();
}  // namespace proxies
