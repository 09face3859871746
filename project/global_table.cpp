/*
 * Gives project code the process-wide interface table that QorWtGit holds.
 */
#include "project/global_table.h"

#include "worker/global_table.h"

com::ComPtr<IGlobalInterfaceTable> QorPrGlobalTable() { return QorWtGit::Get(); }
