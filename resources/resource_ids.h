// The ids of the self-extractor's resources, shared by the resource scripts
// (bixsfx.rc, dialogs.rc) and the code. Plain macros, since the resource
// compiler reads nothing else. A control id is unique within its dialog only.
// The texts have their ids in strings.inc.
#pragma once

// The dialogs' icon and the picture at the left of STARTDLG and LICENSEDLG.
#define IDI_MODULE 100
#define IDB_SIDE_PICTURE 101
// The manifest that asks for the common controls' version 6 (the process's
// own manifest has CREATEPROCESS_MANIFEST_RESOURCE_ID, 1).
#define IDM_CONTROLS_MANIFEST 2

// STARTDLG, the start dialog.
#define IDC_START_DESTINATION 101  // combo box: the destination folder
#define IDC_START_BROWSE 102
#define IDC_START_TEXT 103         // the welcome or script text, later the information log
#define IDC_START_PROGRESS 104
#define IDC_START_PICTURE 105

// LICENSEDLG, the licence.
#define IDC_LICENCE_TEXT 101
#define IDC_LICENCE_PICTURE 102

// GETPASSWORD1, the password prompt.
#define IDC_PASSWORD 101
#define IDC_PASSWORD_ENTRY_NAME 102

// ASKNEXTVOL, the next-volume prompt.
#define IDC_VOLUME_PATH 101
#define IDC_VOLUME_BROWSE 102

// REPLACEFILEDLG, the replace prompt: the existing file ("old") and the one
// in the archive ("new"), and the six answers.
#define IDC_REPLACE_NAME 101
#define IDC_REPLACE_OLD_ICON 102
#define IDC_REPLACE_NEW_ICON 103
#define IDC_REPLACE_OLD_SIZE 104
#define IDC_REPLACE_NEW_SIZE 105
#define IDC_REPLACE_OLD_DATE 106
#define IDC_REPLACE_NEW_DATE 107
#define IDC_REPLACE_YES 108
#define IDC_REPLACE_NO 109
#define IDC_REPLACE_RENAME 110
#define IDC_REPLACE_YES_TO_ALL 111
#define IDC_REPLACE_NO_TO_ALL 112
#define IDC_REPLACE_CANCEL 113

// RENAMEDLG, the new name for a file that exists.
#define IDC_RENAME_OLD 101
#define IDC_RENAME_NEW 102
