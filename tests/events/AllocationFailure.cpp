// The allocation-failure hook of the address-list tests, built into this
// program as well.
#include "lists/AllocationFailure.cpp"
