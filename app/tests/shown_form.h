// The main window as the program opens it, shown and active, for the offscreen window tests.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "tform1.h"

namespace venule::test {

inline std::unique_ptr<TForm1> ShownForm() {
  auto form = std::make_unique<TForm1>();
  form->show();
  EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  return form;
}

}  // namespace venule::test
