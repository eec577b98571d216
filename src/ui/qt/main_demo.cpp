// tarvik-zoriv-voredir-demo: the operator's window on the virtual device.
#include "ui/qt/demo_setup.h"

int main(int argc, char** argv) {
  tzv::CPellmarApp theApp(argc, argv, tzv::DemoSetup());
  theApp.InitInstance();
  return 0;
}
