#include "decoder.h"

#include <gtest/gtest.h>
