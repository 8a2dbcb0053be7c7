/*
 * Exercises sort_pointer_array on arrays of pointers: stability among equal keys, arrays of zero
 * and one member, UTF-16 file names, and the assertion on a null array with members. The
 * comparator counts its calls in a shared counter, so a test that reads the counter resets it
 * first.
 */
#include "fundamental/sort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundamental/string-util.h"

using namespace corvane;

namespace {

struct Entry {
  int key;
  const char *tag;
};

int calls;

int compare_keys(const Entry *a, const Entry *b) {
  calls++;
  return a->key < b->key ? -1 : a->key > b->key ? 1 : 0;
}

std::string tags(Entry **v, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++)
    s += v[i]->tag;
  return s;
}

// Tags name the input positions, so the result shows the order of equal keys: key 1 gives b, e,
// key 2 gives d, key 3 gives a, c, f, hence "bedacf".
TEST(SortPointerArray, StableOrder) {
  Entry e[] = {{3, "a"}, {1, "b"}, {3, "c"}, {2, "d"}, {1, "e"}, {3, "f"}};
  Entry *v[std::size(e)];
  for (size_t i = 0; i < std::size(e); i++)
    v[i] = &e[i];
  sort_pointer_array(v, std::size(v), compare_keys);
  EXPECT_EQ(tags(v, std::size(v)), "bedacf");
}

TEST(SortPointerArray, ZeroOrOneMemberCallsCompareNever) {
  Entry e{1, "a"};
  Entry *v[] = {&e};
  calls = 0;
  sort_pointer_array(v, 1, compare_keys);
  sort_pointer_array(v, 0, compare_keys);
  sort_pointer_array<Entry>(nullptr, 0, compare_keys);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(v[0], &e);
}

TEST(SortPointerArray, FileNames) {
  const char16_t *names[] = {u"b.cred", u"B.cred", u"a.cred", u"a.cred", u"\u00e4.cred"};
  const char16_t *first_a = names[2];
  sort_pointer_array(names, std::size(names), compare_file_names_2);
  // Upper case stays ahead of lower case: 'B' is 0x42, 'a' 0x61, and U+00E4 comes last.
  EXPECT_EQ(std::u16string(names[0]), u"B.cred");
  EXPECT_EQ(names[1], first_a); // equal names keep their order
  EXPECT_EQ(std::u16string(names[3]), u"b.cred");
  EXPECT_EQ(std::u16string(names[4]), u"\u00e4.cred");
}

TEST(SortPointerArrayDeathTest, NullArrayWithMembersHalts) {
  EXPECT_DEATH(sort_pointer_array<Entry>(nullptr, 2, compare_keys), "Assertion 'array \\|\\| n_members == 0' failed");
}

} // namespace
