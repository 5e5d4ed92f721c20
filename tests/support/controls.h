#pragma once
// How a test reaches a window's control: by its object name, as the window names it.

#include <QObject>
#include <QString>
#include <gtest/gtest.h>

namespace starvane::test {

// The child of parent of type T named name; a failure of the test when there is none.
template <typename T>
T *Control(const QObject &parent, const char *name)
{
    T *control = parent.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << "no control " << name;
    return control;
}

} // namespace starvane::test
