// The face exports against the simulated face module over a real serial port: a face shown to
// the camera through the control channel is detected, registered, recognised and turned into
// templates that travel both ways; pictures arrive at the size the module was set to.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "sim_port.h"
#include "vorlix/face.h"
#include "vorlix/fingerprint.h"
#include "vorlix/link.h"

using namespace vorlix;
using vorlix::testing::SimPort;

namespace {

// Connects the library to a simulated module for each test and puts face 5 before its camera.
// Command exports then go over the port, while port->control changes what the camera sees. An
// export returns 1 when the exchange worked and the module's verdict comes separately in status,
// so a refused request still returns 1. Steps inside a test build on what earlier ones left in the
// module, so their order matters.
class FaceSim : public ::testing::Test {
  protected:
    void SetUp() override {
        port = std::make_unique<SimPort>(0);
        REQUIRE_SIM(*port);
        ASSERT_EQ(ConfigCommParameterCom(port->name().c_str(), 115200, 8, 0, 0, 0, 0), 1);
        ASSERT_TRUE(port->control("face show 5"));
    }
    // Runs before port is destroyed, so the library closes the link while the simulated port still
    // exists.
    void TearDown() override { CommClose(); }
    std::unique_ptr<SimPort> port;
    // Starts at a value no check expects, so a first call that left it unwritten could not pass
    // for status 0.
    uint16_t status = 0xFFFF;
};

TEST_F(FaceSim, RegisterThenRecogniseTheFaceInFrontOfTheCamera) {
    uint16_t v[5] = {};
    EXPECT_EQ(CmdFcRecognisedFace(&v[0], &v[1], &v[2], &v[3], &v[4], &status), 1);
    EXPECT_EQ(status, 0x09) << "not registered yet";
    EXPECT_EQ(CmdFcRegisterFace(42, &v[0], &v[1], &v[2], &v[3], &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(v[0], 42);
    EXPECT_EQ(CmdFcRecognisedFace(&v[0], &v[1], &v[2], &v[3], &v[4], &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(v[0], 42);

    uint8_t found = 0;
    EXPECT_EQ(CmdFcDetectChar(0, &found, &v[0], &v[1], &v[2], &v[3], &status), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(v[2], 640 / 4) << "the face box is a quarter of the picture wide";
    // 43 is a new number, so the refusal comes from the empty view and not from a user already
    // registered.
    ASSERT_TRUE(port->control("face away"));
    EXPECT_EQ(CmdFcRegisterFace(43, &v[0], &v[1], &v[2], &v[3], &status), 1);
    EXPECT_EQ(status, 0x0A);
}

TEST_F(FaceSim, TemplatesTravelBothWaysAndPassTheirCheck) {
    EXPECT_EQ(CmdFcGenEnrollChar(1, 0, &status), 1);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> tpl(1536 + 4, 0);
    uint16_t length = 0;
    EXPECT_EQ(CmdFcUpLoadChar(1, 0, tpl.data(), &status, &length), 1);
    EXPECT_EQ(status, 0) << "the module's template CRC agrees with the library's check";
    EXPECT_EQ(length, 1538);

    // Only the 1536 template bytes go back, without the two extra ones counted in 1538. They go to
    // buffer 2 while the original stays in buffer 0, so the search from buffer 0 finds address 9
    // only if the copy survived the trip.
    EXPECT_EQ(CmdFcDownLoadChar(1, 2, tpl.data(), &status, 1536), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(CmdFcStoreCharInBuffer(1, 2, 9, &status), 1);
    uint32_t address = 0;
    EXPECT_EQ(CmdFcSearchCharRtAddress(1, 0, &address, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(address, 9u);

    uint8_t index[8] = {};
    uint32_t index_length = sizeof index;
    EXPECT_EQ(CmdFcReadCharIndex(1, &index_length, index, &status), 1);
    EXPECT_EQ(index_length, 8u);
    // One bit per address: 9 / 8 is byte 1 and 9 % 8 is bit 1, which gives 0x02.
    EXPECT_EQ(index[1], 0x02) << "address 9 in use";

    std::vector<uint8_t> two(3072);
    std::copy(tpl.begin(), tpl.begin() + 1536, two.begin());
    std::copy(tpl.begin(), tpl.begin() + 1536, two.begin() + 1536);
    // 300 needs two bytes; cut to one, it would come back as 44 in the search below.
    EXPECT_EQ(CmdFcStoreUserChar(1, 300, two.data(), 2, &status), 1);
    EXPECT_EQ(status, 0);
    std::vector<uint8_t> back(3072, 0);
    EXPECT_EQ(CmdFcReadUserChar(1, 300, back.data(), 2, &status), 1);
    EXPECT_EQ(back, two);
    uint16_t user = 0;
    EXPECT_EQ(CmdFcSearchCharRtUserId(1, 0, &user, &status), 1);
    EXPECT_EQ(user, 300);
}

TEST_F(FaceSim, BarCodeAndPicturesAtTheSizeSet) {
    ASSERT_TRUE(port->control("face barcode HELLO-42"));
    uint8_t text[64] = {};
    uint16_t length = 0;
    EXPECT_EQ(CmdFcDecodeBarCode(0, &length, text, &status), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), "HELLO-42");

    EXPECT_EQ(CmdFcSetImageSize(0x13, &status), 1);  // 80 x 60, RGB565
    EXPECT_EQ(status, 0);
    // Two bytes per pixel make 9600 bytes; the upload is given a width and height but no buffer
    // length.
    std::vector<uint8_t> picture(80 * 60 * 2, 0);
    EXPECT_EQ(CmdFcUpLoadImageBmp565(picture.data(), 80, 60), 1);
    EXPECT_NE(picture, std::vector<uint8_t>(picture.size(), 0));
    // The exposure read shares its code with the fingerprint test information; the selector byte
    // tells them apart.
    uint16_t exposure = 0;
    // The two bytes differ, so a swapped order would read back as 0x3412.
    EXPECT_EQ(CmdFcSetCmosExPosure(1, 0x1234, &status), 1);
    EXPECT_EQ(CmdFcGetCmosExPosure(1, &exposure, &status), 1);
    EXPECT_EQ(exposure, 0x1234);
    uint8_t info[64] = {};
    EXPECT_EQ(CmdTestInfo(info, sizeof info, &status), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 9), "sensor ok");

    // The link still works after a picture.
    EXPECT_EQ(CmdFcGetOneUserCharNum(text, &status), 1);
    EXPECT_EQ(status, 0);
}

}  // namespace
