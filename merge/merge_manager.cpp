/*
 * Builds and tears down the merge manager and stores the options that a later run reads. The short
 * constructor delegates to the full one, which also creates the record-copy plan and loads the
 * resource module for its language. The setters just write fields and start no work, so call them
 * before the entry point that is to use them.
 */
#include "merge/merge_manager.h"

#include "merge/corvasin_module.h"
#include "merge/merge_windows.h"
#include "merge/report_file.h"
#include "merge/table_copy.h"

// `item` is dropped, not deleted: the CatItem belongs to catalogNumberMap.
CDbMergeManager::KeyData::~KeyData() {
    key.Empty();
    item = nullptr;
}

CDbMergeManager::CDbMergeManager(const CString& language)
    : CDbMergeManager(true, true, true, true, true, language, false) {}

// The unnamed third flag is accepted and ignored. `mapInUse` is a starting value that each
// map-file read replaces.
CDbMergeManager::CDbMergeManager(bool showWizard_, bool showStatusDlg_, bool /*reserved*/,
                                 bool writeLog_, bool mapInUse_, const CString& language_,
                                 bool bulkSql_)
    : showWizard(showWizard_),
      showStatusDlg(showStatusDlg_),
      writeLog(writeLog_),
      mapInUse(mapInUse_),
      language(language_),
      bulkSql(bulkSql_),
      copyPlan(std::make_unique<RecordCopyPlan>()) {
    // The manager is built whether or not the resource module loads.
    loadResourceDll(language);
}

// Runs with the members still alive, so the maps go first, then the dialog, then the report.
CDbMergeManager::~CDbMergeManager() {
    tableMap.clear();
    catalogNumberMap.clear();  // frees the CatItem objects
    statusDlg.reset();
    report.reset();
}

// `overwrite` reaches the catalog method alone; the PLC, footprint and panel methods keep their
// values.
bool CDbMergeManager::SetOptions(bool overwrite, bool maintainUserFields, bool maintainTextValue,
                                 bool maintainWebLink) {
    options.catalogMethod = overwrite ? 1 : 0;
    options.maintainUserFields = maintainUserFields;
    options.maintainTextValue = maintainTextValue;
    options.maintainWebLink = maintainWebLink;
    return true;
}

bool CDbMergeManager::SetCategoryOptions(const CString& catInputStr, const CString& catOutputStr,
                                         const CString& catComboStr, bool catOverwrite) {
    options.catInputStr = catInputStr;
    options.catOutputStr = catOutputStr;
    options.catComboStr = catComboStr;
    options.catOverwrite = catOverwrite;
    return true;
}

bool CDbMergeManager::SetStatusDlgTitle(const CString& title) {
    statusTitle = title;
    return true;
}
