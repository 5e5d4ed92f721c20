// Tests run inside the programs' application object, so sockets, timers, child processes
// and the error report work as they do in the programs.
#include "core/ui/application.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    starvane::StarvaneApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
