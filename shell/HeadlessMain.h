#pragma once
// The headless program's whole run, from the command line to the exit code: stop
// signals reach only a waiter thread, which asks the server to close.

int RunHeadlessMain(int argc, char** argv);
