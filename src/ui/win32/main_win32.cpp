// Tarvik Zoriv Voredir.exe: the operator's window on the device.
#include <windows.h>

#include "link/win32/win32_hid_backend.h"
#include "ui/win32/pellmar_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  tzv::AppSetup setup;
  setup.makeBackend = [] {
    auto backend = tzv::MakeWin32HidBackend();
    // Discovery takes the device by its attributes alone.
    backend->SetReadSerialNumbers(false);
    return backend;
  };
  tzv::CPellmarApp theApp(std::move(setup));
  theApp.InitInstance();
  return 0;
}
