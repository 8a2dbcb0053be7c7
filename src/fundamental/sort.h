// Stable in-place sort of an array of pointers, for lists of a few dozen entries
// (directory contents, section tables) whose order must be reproducible.
#pragma once

#include <cstddef>
#include <type_traits>

#include "fundamental/assert-fundamental.h"

namespace corvane {

// Compares two array elements (the pointers themselves): negative, zero or positive.
template <class T>
using PointerCompareFunc = int (*)(const T *a, const T *b);

// Insertion sort: each element moves left past every element that compares greater, so
// equal elements keep their order. Needs no memory; 0 or 1 members are left alone.
// T may be const-qualified (arrays of const strings); the type of compare follows the array.
template <class T>
void sort_pointer_array(T **array, size_t n_members,
                        std::type_identity_t<PointerCompareFunc<std::remove_const_t<T>>> compare) {
  assert_fundamental(array || n_members == 0);
  for (size_t i = 1; i < n_members; i++) {
    T *e = array[i];
    size_t k = i;
    for (; k > 0 && compare(array[k - 1], e) > 0; k--)
      array[k] = array[k - 1];
    array[k] = e;
  }
}

} // namespace corvane
