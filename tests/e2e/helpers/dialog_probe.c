/* Drives and reads the dialogs of another program through window messages,
   for the end-to-end scripts:
     dialog_probe wait TITLE SECONDS        waits for a visible window TITLE
     dialog_probe gone TITLE SECONDS        waits until no such window is left
     dialog_probe command TITLE ID          posts WM_COMMAND for control ID
     dialog_probe commandwhen TITLE ID FILE SECONDS
                                            posts it the moment FILE exists
     dialog_probe answers CLASS SECONDS     waits for a window of class CLASS inside any
                                            top-level window (shown or not), then
                                            exit 0 when it answers a sent message
                                            within 5 seconds
     dialog_probe text TITLE ID             prints the text of control ID (0: caption)
     dialog_probe settext TITLE ID TEXT     sets the text of control ID
     dialog_probe settexthex TITLE ID HEX   the same with a UTF-8 text written in
                                            hexadecimal (any character survives
                                            the command line), set as UTF-16
     dialog_probe enabled TITLE ID          exit 0 when control ID is enabled
     dialog_probe visible TITLE ID          exit 0 when control ID is visible
     dialog_probe children TITLE CLASS      prints how many windows of class CLASS
                                            the dialog holds, at any depth
     dialog_probe rect TITLE ID             prints "x y w h" of control ID in the
                                            dialog's client area (0: the client area)
     dialog_probe screenx TITLE ID          prints the control's screen x from the
                                            dialog's left edge
     dialog_probe exstyle TITLE             prints the dialog's extended style
     dialog_probe screenrect TITLE ID       prints "x y w h" of control ID on the screen
     dialog_probe resize TITLE ID W H       gives control ID this size
     dialog_probe post TITLE MESSAGE WPARAM posts the message (lParam 0) to the dialog
     dialog_probe progress TITLE ID         prints the position of progress bar ID
   Exit code 0 on success, 1 when the window or control is missing. */
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static HWND findVisible(const char* title) {
  HWND window = NULL;
  while ((window = FindWindowExA(NULL, window, NULL, title)) != NULL)
    if (IsWindowVisible(window)) return window;
  return NULL;
}

static int childCount;
static BOOL CALLBACK countChild(HWND window, LPARAM className) {
  char name[256];
  if (GetClassNameA(window, name, sizeof name) > 0 && lstrcmpiA(name, (const char*)className) == 0) ++childCount;
  return TRUE;
}

static HWND found;
static BOOL CALLBACK findChild(HWND top, LPARAM className) {
  found = FindWindowExA(top, NULL, (const char*)className, NULL);
  return found == NULL;
}

static HWND control(HWND dialog, int id) { return id == 0 ? dialog : GetDlgItem(dialog, id); }

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* verb = argv[1];
  const char* title = argv[2];
  if (strcmp(verb, "wait") == 0 || strcmp(verb, "gone") == 0) {
    int tenths = argc > 3 ? atoi(argv[3]) * 10 : 100;
    int wantPresent = strcmp(verb, "wait") == 0;
    for (int i = 0; i <= tenths; ++i) {
      if ((findVisible(title) != NULL) == wantPresent) return 0;
      Sleep(100);
    }
    return 1;
  }
  if (strcmp(verb, "answers") == 0 && argc > 3) {
    DWORD_PTR result;
    for (int i = 0; i <= atoi(argv[3]) * 100 && found == NULL; ++i) {
      EnumWindows(findChild, (LPARAM)title);
      if (found == NULL) Sleep(10);
    }
    return found != NULL && SendMessageTimeoutA(found, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) ? 0 : 1;
  }
  if (strcmp(verb, "commandwhen") == 0 && argc > 5) {
    int hundredths = atoi(argv[5]) * 100;
    for (int i = 0; i <= hundredths; ++i) {
      if (GetFileAttributesA(argv[4]) != INVALID_FILE_ATTRIBUTES) {
        HWND target = findVisible(title);
        return target != NULL && PostMessageA(target, WM_COMMAND, MAKEWPARAM(atoi(argv[3]), BN_CLICKED), 0) ? 0 : 1;
      }
      Sleep(10);
    }
    return 1;
  }
  HWND dialog = findVisible(title);
  if (dialog == NULL) return 1;
  int id = argc > 3 ? atoi(argv[3]) : 0;
  HWND item = control(dialog, id);
  if (strcmp(verb, "screenx") == 0) {
    /* The control's left edge on the screen, from the dialog's left edge. */
    RECT d, r;
    if (item == NULL) return 1;
    GetWindowRect(dialog, &d);
    GetWindowRect(item, &r);
    printf("%ld\n", r.left - d.left);
    return 0;
  }
  if (strcmp(verb, "children") == 0 && argc > 3) {
    EnumChildWindows(dialog, countChild, (LPARAM)argv[3]);
    printf("%d\n", childCount);
    return 0;
  }
  if (strcmp(verb, "exstyle") == 0) {
    printf("%08lx\n", (unsigned long)GetWindowLongA(dialog, GWL_EXSTYLE));
    return 0;
  }
  if (item == NULL) return 1;
  if (strcmp(verb, "command") == 0) return PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0) ? 0 : 1;
  if (strcmp(verb, "text") == 0) {
    static char text[65536];
    SendMessageA(item, WM_GETTEXT, sizeof text, (LPARAM)text);
    fputs(text, stdout);
    fputs("\n", stdout);
    return 0;
  }
  if (strcmp(verb, "screenrect") == 0) {
    RECT r;
    GetWindowRect(item, &r);
    printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  if (strcmp(verb, "resize") == 0 && argc > 5)
    return SetWindowPos(item, NULL, 0, 0, atoi(argv[4]), atoi(argv[5]), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) ? 0 : 1;
  if (strcmp(verb, "post") == 0 && argc > 4)
    return PostMessageA(dialog, (UINT)strtoul(argv[3], NULL, 0), (WPARAM)strtoul(argv[4], NULL, 0), 0) ? 0 : 1;
  if (strcmp(verb, "progress") == 0) {
    printf("%ld\n", (long)SendMessageA(item, PBM_GETPOS, 0, 0));
    return 0;
  }
  if (strcmp(verb, "settext") == 0 && argc > 4) return SendMessageA(item, WM_SETTEXT, 0, (LPARAM)argv[4]) ? 0 : 1;
  if (strcmp(verb, "settexthex") == 0 && argc > 4) {
    char utf8[2048];
    WCHAR wide[2048];
    size_t n = 0;
    for (const char* h = argv[4]; h[0] != 0 && h[1] != 0 && n + 1 < sizeof utf8; h += 2) {
      unsigned byte = 0;
      sscanf(h, "%2x", &byte);
      utf8[n++] = (char)byte;
    }
    utf8[n] = 0;
    if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 2048) == 0) return 1;
    return SendMessageW(item, WM_SETTEXT, 0, (LPARAM)wide) ? 0 : 1;
  }
  if (strcmp(verb, "enabled") == 0) return IsWindowEnabled(item) ? 0 : 1;
  if (strcmp(verb, "visible") == 0) return IsWindowVisible(item) ? 0 : 1;
  if (strcmp(verb, "rect") == 0) {
    RECT r;
    if (id == 0) {
      GetClientRect(dialog, &r);
    } else {
      GetWindowRect(item, &r);
      MapWindowPoints(HWND_DESKTOP, dialog, (POINT*)&r, 2);
    }
    printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  return 2;
}
