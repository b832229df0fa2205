// PLACEHOLDER start dialog: shows the frame, Install ends it, Cancel stops.
// The real dialog (archive, script passes, texts, extraction) replaces this.
#include "app/start_dialog.h"

#include "app/main_flow.h"
#include "app/sfx_settings.h"
#include "platform/frontend.h"

namespace bix {

INT_PTR CALLBACK startDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      frontEndState.dialogWindow = dialog;
      frontEndState.messageOwner = dialog;
      if (frontEndState.dialogIcon != nullptr)
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(frontEndState.dialogIcon));
      if (frontEndState.dialogBitmap != nullptr)
        SendDlgItemMessageA(dialog, 105, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(frontEndState.dialogBitmap));
      if (sfxSettings.silentMode != 0)
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);  // press Install by itself
      else
        ShowWindow(dialog, SW_SHOWNORMAL);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          setStopState(StopState::Closing);
          EndDialog(dialog, 0);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace bix
