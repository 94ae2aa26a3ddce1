// The committed network files: present, above the bundle's size check, every
// byte part of a layer record, made of layers the kernel library can run, and
// exactly what the generator writes from the designs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "stand_in_fixtures.h"
#include "stand_in_networks.h"

namespace {

class StandInFile : public ::testing::TestWithParam<StandInCase> {};

std::string caseName(const ::testing::TestParamInfo<StandInCase>& info) { return info.param.name; }

TEST_P(StandInFile, IsAboveTheSizeCheckAndHasNoBytesOutsideRecords) {
    const std::vector<unsigned char> bytes = readFileBytes(resourcePath(GetParam().name));
    EXPECT_GT(bytes.size(), 999u);  // the editing run refuses 999 bytes or fewer
    NetworkFile net;
    ASSERT_NO_THROW(net = parseNetworkFile(bytes));
    EXPECT_EQ(net.outputs.size(), 1u);
    ASSERT_FALSE(net.layers.empty());
    EXPECT_EQ(net.layers[0].desc.type, fourcc("inpu"));
    EXPECT_EQ(net.layers[0].inputChannels, GetParam().inputChannels);
}

TEST_P(StandInFile, IsWhatTheGeneratorWritesFromTheDesign) {
    const auto& list = standin::standInNetworks();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const standin::StandIn& s) { return s.resourceName == GetParam().name; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(readFileBytes(resourcePath(GetParam().name)), it->build().bytes())
        << "resources/ is out of date: run make-networks <source>/resources";
}

TEST_P(StandInFile, UsesOnlyLayerTypesAndActivationsTheKernelLibraryRuns) {
    // Types whose kernels the library holds (multi-kernel filters left out: the
    // stand-ins need none), and the prelude's activation tags.
    const std::set<std::string> types = {"inpu", "add ", "subt", "mult", "inve", "conc", "zero", "elu ",
                                         "relu", "lre1", "lre3", "mre1", "avg2", "maxp", "ups2", "upsb",
                                         "co2d", "depw", "sepa", "dens", "gavg", "gmax", "spli"};
    const std::set<std::string> activations = {"elu ", "relu", "lre1", "lre3", "sigm", "line"};
    const NetworkFile net = loadStandIn(GetParam().name);
    for (size_t i = 0; i < net.layers.size(); ++i) {
        const cpuref::LayerDesc& d = net.layers[i].desc;
        EXPECT_TRUE(types.count(fourccText(d.type))) << "layer " << i << " " << fourccText(d.type);
        EXPECT_TRUE(activations.count(fourccText(d.activation))) << "layer " << i;
        if (d.type == fourcc("avg2")) {
            EXPECT_TRUE(d.strides == 1 || d.strides == 2) << "layer " << i;
        }
        if (d.type == fourcc("co2d")) {
            EXPECT_EQ(d.strides, 1) << "layer " << i;
        }
    }
}

TEST_P(StandInFile, GivesTheProductsChannelCount) {
    const StandInCase& c = GetParam();
    const int side = c.fixedSize ? c.fixedSize : 24;
    const cpuref::Tensor out = runStandIn(loadStandIn(c.name), testCard(side, side, 1));
    EXPECT_EQ(out.channels, c.outputChannels);
    for (float v : out.data) ASSERT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(Resources, StandInFile, ::testing::ValuesIn(standInCases()), caseName);

}  // namespace
