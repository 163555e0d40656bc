#include <gtest/gtest.h>
TEST(GtkShell, Placeholder) {}
