// Headless start and stop of the server until the window stands in its place.
#include "shell/HeadlessMain.h"

int main(int argc, char** argv)
{
    return RunHeadlessMain(argc, argv);
}
