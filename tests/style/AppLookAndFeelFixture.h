#pragma once
// One application look-and-feel shared by the tests of a suite (it is immutable once built),
// made the default for each test.
#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"
#include "tests/gui_support/GuiTestSupport.h"

namespace kelvane::test
{
struct AppLookAndFeel : ::testing::Test
{
    static void SetUpTestSuite() { shared = std::make_unique<KelvaneLookAndFeel>(); }
    static void TearDownTestSuite() { shared.reset(); }

    KelvaneLookAndFeel& lf = *shared;
    ScopedDefaultLookAndFeel scoped { *shared };

    static inline std::unique_ptr<KelvaneLookAndFeel> shared;
};
} // namespace kelvane::test
