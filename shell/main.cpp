// The server: the operator window on a desktop, the same window unseen as a service.
#include "shell/ui/RunServerApplication.h"

int main(int argc, char** argv)
{
    return RunServerApplication(argc, argv);
}
