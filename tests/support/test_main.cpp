#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests of the core share one Qt event loop (network replies, timers), as the program does.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
