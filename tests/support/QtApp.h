#pragma once
// The one QApplication of a test program, made on first use: tests that
// make widgets call it first (gtest_main owns main, so nothing else can).
class QApplication;

QApplication& QtApp();
