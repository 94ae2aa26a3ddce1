// The inference facade on the OpenCL engine, end to end on PoCL.
#include "TessaronClass.h"
#include "engine_fixture.h"

TEST_F(EngineTest, FacadeOnTheOpenCLEngineMatchesTheReference) {
    const netwriter::Network net = singleInputNetwork();
    const std::vector<unsigned char> bytes = net.bytes();
    Tessaron facade(0, "eyes", ModelSystemOpenCL);
    ASSERT_NE(dynamic_cast<ModelLogicOpenCL*>(facade.modelLogic.get()), nullptr);
    ASSERT_TRUE(facade.loadModel(reinterpret_cast<const char*>(bytes.data()), bytes.size(), "", ""));
    ASSERT_TRUE(facade.modelLoaded());

    const cpuref::Tensor image = randomImage(20, 15, 3, 41);
    EXPECT_TRUE(matchesReference(facade.predictFloat(image.data.data(), 20, 15, 3, false, true),
                                 referenceOutput(net, {image})));
    // A new image of the same size, invalidated by the facade.
    const cpuref::Tensor next = randomImage(20, 15, 3, 42);
    EXPECT_TRUE(matchesReference(facade.predictFloat(next.data.data(), 20, 15, 3, false, true),
                                 referenceOutput(net, {next})));
    EXPECT_EQ(facade.getErrorText(0), "");

    // A wrong channel count comes back as text through the facade.
    const cpuref::Tensor wrong = randomImage(20, 15, 4, 43);
    EXPECT_EQ(facade.predictFloat(wrong.data.data(), 20, 15, 4, false, true), nullptr);
    EXPECT_NE(facade.getErrorText(0).find("All devices failed for eyes"), std::string::npos);
}
