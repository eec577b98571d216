// Tarvik Zoriv Voredir Demo.exe: the operator's window on the virtual device.
#include <windows.h>

#include "ui/win32/demo_setup.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  tzv::CPellmarApp theApp(tzv::DemoSetup(tzv::SampleImageBesideProgram()));
  theApp.InitInstance();
  return 0;
}
