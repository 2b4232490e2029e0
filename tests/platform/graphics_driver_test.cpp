#include <string>

#include <gtest/gtest.h>

#include "platform/graphics_driver.h"
#include "support/case_names.h"

namespace tesserin {
namespace {

struct DriverCase {
    std::string renderer; // as GL_RENDERER names it
    bool software;
};

std::string describe(const DriverCase &c) { return c.renderer.empty() ? "empty" : c.renderer; }

class SoftwareRasteriser : public ::testing::TestWithParam<DriverCase> {};

TEST_P(SoftwareRasteriser, IsToldFromAGraphicsDevice)
{
    EXPECT_EQ(is_software_rasteriser(GetParam().renderer), GetParam().software);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoftwareRasteriser,
    ::testing::Values(DriverCase{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, DriverCase{"softpipe", true},
                      DriverCase{"Software Rasterizer", true}, DriverCase{"Mesa X11 swrast", true},
                      DriverCase{"Google SwiftShader", true}, DriverCase{"Apple Software Renderer", true},
                      DriverCase{"GDI Generic", true}, DriverCase{"D3D12 (Microsoft Basic Render Driver)", true},
                      DriverCase{"LLVMPIPE (LLVM 17.0.0, 128 bits)", true},
                      // Devices, also those whose name mentions the compiler their driver uses.
                      DriverCase{"AMD Radeon RX 580 Series (radeonsi, polaris10, LLVM 15.0.6, DRM 3.49)", false},
                      DriverCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                      DriverCase{"NVIDIA GeForce GTX 1080/PCIe/SSE2", false}, DriverCase{"Apple M1", false},
                      DriverCase{"SVGA3D; build: RELEASE; LLVM;", false}, DriverCase{"", false}),
    testing::NamedByDescription());

} // namespace
} // namespace tesserin
