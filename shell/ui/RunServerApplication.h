#pragma once
// The program's whole run: run mode and display, the Qt application, the application
// object's start, the message loop and the exit. Stop signals reach only a waiter
// thread, which asks the main window to close.

int RunServerApplication(int argc, char** argv);
