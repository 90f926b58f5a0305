#include "bitstream.h"

#include <gtest/gtest.h>
