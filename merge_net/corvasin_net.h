// libcorvasin_net.so: a flat C interface over the seven members of CDbMergeManager that
// .NET callers use (the full constructor, the destructor, merge, isValidDatabase,
// SetOptions, SetCategoryOptions, SetStatusDlgTitle). CorvasinWrapper.dll binds to it.
//
// Conventions of every function:
// - Texts are NUL-terminated UTF-16 (what .NET hands over for a string); a null pointer is
//   an empty text. They become wide strings for the one call; a lone surrogate becomes
//   U+FFFD.
// - Flags are 0 for false and anything else for true; results come back through the last
//   argument.
// - The answer is a status: kCorvasinNetDone, kCorvasinNetBadArgument (a null manager or
//   result pointer: nothing ran), or kCorvasinNetNativeException (the engine threw; its text
//   is corvasin_net_last_error's until the next call on this thread). No exception leaves
//   these functions.
//
// Threads: a manager is used from one thread at a time, and managers on different threads
// must not run at the same time (the engine's module-level state is shared). Destroying a
// manager touches only that manager and may happen on any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorvasinNetManager CorvasinNetManager;

enum {
    kCorvasinNetDone = 0,
    kCorvasinNetNativeException = 1,
    kCorvasinNetBadArgument = 2,
};

#define CORVASIN_NET_API __attribute__((visibility("default")))

// Builds a manager as .NET callers get it: no wizard, a status dialog, a report per block,
// the map file in use, the neutral language, row-by-row merges.
CORVASIN_NET_API int32_t corvasin_net_create(CorvasinNetManager** manager);
// Destroys a manager made by corvasin_net_create; a null manager is ignored.
CORVASIN_NET_API int32_t corvasin_net_destroy(CorvasinNetManager* manager);

CORVASIN_NET_API int32_t corvasin_net_is_valid_database(CorvasinNetManager* manager,
                                                        const uint16_t* dbName, const uint16_t* dbType,
                                                        int32_t isSourceDb, int32_t* result);
CORVASIN_NET_API int32_t corvasin_net_set_options(CorvasinNetManager* manager, int32_t overwrite,
                                                  int32_t maintainUserFields, int32_t maintainTextValue,
                                                  int32_t maintainWebLink, int32_t* result);
CORVASIN_NET_API int32_t corvasin_net_set_category_options(CorvasinNetManager* manager,
                                                           const uint16_t* catInputStr,
                                                           const uint16_t* catOutputStr,
                                                           const uint16_t* catComboStr,
                                                           int32_t catOverwrite, int32_t* result);
CORVASIN_NET_API int32_t corvasin_net_set_status_dlg_title(CorvasinNetManager* manager,
                                                           const uint16_t* title, int32_t* result);
// The engine's merge with its thirteen arguments in order; *result is its result unchanged.
CORVASIN_NET_API int32_t corvasin_net_merge(
    CorvasinNetManager* manager, const uint16_t* csSrcDatabase, const uint16_t* csDstPlcDatabase,
    const uint16_t* csDstCatDatabase, const uint16_t* csDstFooDatabase, const uint16_t* csDstPanFolder,
    const uint16_t* csMapFile, const uint16_t* csHelpPath, int32_t bCmd, int32_t iCat, int32_t iPLC,
    int32_t iFoo, int32_t iPan, const uint16_t* csMfg, int32_t* result);

// How many tables of the manager's last merge failed or kept rows that failed (0 when every
// table merged): a merge answering 1 with failures merged only in part.
CORVASIN_NET_API int32_t corvasin_net_run_failures(CorvasinNetManager* manager, int32_t* failures);

// The text of the last kCorvasinNetNativeException on the calling thread (UTF-16,
// NUL-terminated; empty when there was none). Valid until the next call on this thread.
CORVASIN_NET_API const uint16_t* corvasin_net_last_error(void);

#ifdef __cplusplus
}
#endif
