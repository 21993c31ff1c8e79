// Test entry for shell code: one QApplication for the whole program, on whatever platform
// QT_QPA_PLATFORM names (ctest sets "offscreen").
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
