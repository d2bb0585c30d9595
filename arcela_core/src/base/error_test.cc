/*
 * Pins the exact text of an error report, how wrapping or naming a subject derives a new error,
 * and how TRY yields a value or leaves the enclosing function.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace arcela_core {
namespace {

TEST(Error, ReportLayout) {
  EXPECT_EQ(Error("plain").report(), "plain");
  EXPECT_EQ(Error("top", {"below"}).report(), "top\n\nCaused by:\n    below");
  // Causes are numbered from 0 only when there are several; a lone cause gets just the four-space
  // indent.
  EXPECT_EQ(Error("top", {"one", "two"}).report(), "top\n\nCaused by:\n    0: one\n    1: two");
  // Multi-line causes continue under their first line.
  EXPECT_EQ(Error("top", {"a\nb"}).report(), "top\n\nCaused by:\n    a\n    b");
  // Under a numbered cause the continuation is indented seven spaces, four plus the width of "0:
  // ", so b stands under a.
  EXPECT_EQ(Error("top", {"a\nb", "c"}).report(), "top\n\nCaused by:\n    0: a\n       b\n    1: c");
}

TEST(Error, WrapPutsTheOldMessageFirstAmongTheCauses) {
  Error inner("inner", {"root"});
  Error outer = inner.wrap("outer");
  EXPECT_EQ(outer.message(), "outer");
  EXPECT_EQ(outer.causes(), (std::vector<std::string>{"inner", "root"}));
}

TEST(Error, AboutNamesTheSubjectAndKeepsTheCauses) {
  Error told = Error("Is a directory (os error 21)", {"root"}).about("Aanmeldbericht 'x.json'");
  EXPECT_EQ(told.message(), "Aanmeldbericht 'x.json': Is a directory (os error 21)");
  EXPECT_EQ(told.causes(), (std::vector<std::string>{"root"}));
  // A name from outside cannot start a line of its own.
  EXPECT_EQ(Error("gone").about("Sleutelbestand 'a\nError: b.key'").message(),
            "Sleutelbestand 'a\\u000aError: b.key': gone");
}

Result<int> twice(Result<int> r) {
  // On an error TRY returns from twice here, so only a value is doubled: 21 gives 42, "no" comes
  // back unchanged.
  int value = TRY(std::move(r));
  return value * 2;
}

TEST(Error, TryPassesValuesAndErrors) {
  EXPECT_EQ(twice(21).value(), 42);
  EXPECT_EQ(twice(fail("no")).error().message(), "no");
}

}  // namespace
}  // namespace arcela_core
