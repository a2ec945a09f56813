/*
 * Hands the command line to runDaemon() and returns its exit status.
 */
#include "core/daemon.h"

int main(int argc, char **argv)
{
    return runDaemon(argc, argv);
}
