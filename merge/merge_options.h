// CDbMergeOptions: the paths and options of a merge run. The wizard pages edit it through a
// pointer; the run reads it and sets the report paths.
#pragma once

#include "platform/mfc/cstring.h"

class CDbMergeOptions {
public:
    CString catalogSource;  // also the one source of every block of a direct run
    CString catalogDestination;
    CString mapFile;
    CString catalogLogFile, plcLogFile, footprintLogFile,
        panelLogFile;  // emptied when a report cannot be opened
    bool maintainUserFields = false;
    bool maintainTextValue = false;
    bool maintainWebLink = false;
    // 1 overwrites existing records (files for the panel copy); any other value keeps them.
    int catalogMethod = 1, plcMethod = 1, footprintMethod = 1, panelMethod = 1;
    CString plcSource, plcDestination;
    CString footprintSource, footprintDestination;
    CString panelSource, panelDestination;           // folders
    CString catInputStr, catOutputStr, catComboStr;  // handed to Migrate after a PLC block
    bool catOverwrite = false;
};
