// One application object per test program: made before the first test, gone
// after the last. `after` runs once the object exists (titles, options).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <functional>

template <class App = QApplication>
class QtAppEnvironment : public ::testing::Environment {
 public:
  explicit QtAppEnvironment(std::function<void()> after = {}) : after_(std::move(after)) {}
  void SetUp() override {
    static int argc = 1;
    static char name[] = "tgf_test";
    static char* argv[] = {name, nullptr};
    app_ = new App(argc, argv);
    if (after_) after_();
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  std::function<void()> after_;
  App* app_ = nullptr;
};
