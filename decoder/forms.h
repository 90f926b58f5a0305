// The two forms of the hot stages. Each fast form computes exactly what its
// plain loop in namespace `reference` computes, in fewer cycles; the plain
// loop is kept beside it as its readable definition. Building with
// G729A_PLAIN_FORMS=1 (the CMake option of the same name) runs the plain
// loops everywhere, so that the whole test suite can check them too.
#pragma once

#ifndef G729A_PLAIN_FORMS
#define G729A_PLAIN_FORMS 0
#endif

constexpr bool plain_forms_only = G729A_PLAIN_FORMS != 0;
