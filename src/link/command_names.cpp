/*
 * Turns a 16-bit command code into a readable name by binary search over a constant table. The
 * table is sorted by code, a compile-time check holds it to that order, and the lookup depends on
 * the order to find its entry. Nothing here is modified at run time, so lookups share no mutable
 * state and need no set-up call. A code without an entry yields null rather than a placeholder
 * text.
 */
#include "command_names.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace vorlix {

namespace {

// One table row, pairing the search key with its text. A code can serve several library calls:
// 0x018E is sent by the uploads that carry two values and also by CmdCheckGreyValue, yet it has
// one row, so the name tells which command went out, not which function sent it.
struct CommandName {
    uint16_t code;
    // Points to a string literal, so it stays valid for the whole run and is not to be freed. One
    // literal may hold two names joined by a slash, as for 0x010B.
    const char* name;
};

// By rising code.
constexpr CommandName kCommandNames[] = {
    {0x0085, "CmdGetImageLocation"},
    {0x0100, "CmdFcGetSystemInfos"},
    {0x0101, "CmdFcGetImage"},
    {0x0102, "CmdFcUpLoadImage"},
    {0x0103, "CmdFcGetRandom"},
    {0x0104, "CmdFcDecodeBarCode"},
    {0x0106, "CmdFcSetImageSize"},
    {0x0107, "CmdFcDownLoadImage"},
    {0x0108, "CmdDownLoadData_FaceID"},
    {0x010B, "CmdTestInfo/CmdFcGetCmosExPosure"},
    {0x010C, "CmdFcSetCmosExPosure"},
    {0x0120, "CmdGetMainCurrent"},
    {0x0121, "CmdGetTouchCurrent"},
    {0x0122, "CmdGetTouchState"},
    {0x0123, "CmdSetMainPower"},
    {0x0124, "CmdSetTouchPower"},
    {0x0125, "CmdChangeBaudRate"},
    {0x0126, "CmdSetMudleBaudRate"},
    {0x0130, "CmdGetFlashData"},
    {0x0131, "CmdCheckFlashCrc32"},
    {0x0132, "CmdSetTempBaudRate"},
    {0x0133, "CmdGetImageDefinition"},
    {0x0185, "CmdGetGreyValue"},
    {0x0186, "CmdSetGreyValueTemp"},
    {0x0187, "CmdGetGreyValueTemp"},
    {0x0188, "CmdCheckGreyValueTemp"},
    {0x018A, "CmdGetCntsBadLine"},
    {0x018B, "CmdGetBadLineNum"},
    {0x018C, "CmdGetBadNodeNum"},
    {0x018D, "CmdCheckSenserReg"},
    {0x018E, "CmdUpLoadImageHW"},
    {0x018F, "CmdSetGreyValue"},
    {0x0190, "CmdSetSensorTestState"},
    {0x0191, "CmdGetSensorTestState"},
    {0x0301, "CmdCheckComValid"},
    {0x0302, "CmdGetSortfVersion"},
    {0x0303, "CmdSetFactoryInfo"},
    {0x0304, "CmdGetFactoryInfo"},
    {0x0307, "CmdCheckFlash"},
    {0x0308, "CmdGetRedressImageNoThres"},
    {0x0320, "CmdDeviceReset"},
    {0x0321, "CmdDetectFinger"},
    {0x0322, "CmdGetRawImage"},
    {0x0323, "CmdGetRedressImage"},
    {0x0324, "CmdUpLoadImage"},
    {0x0325, "CmdGenChar"},
    {0x0326, "CmdMatchChar"},
    {0x0327, "CmdStoreChar"},
    {0x0328, "CmdSearchChar"},
    {0x0329, "CmdDelChar"},
    {0x032A, "CmdEmptyChar"},
    {0x032B, "CmdVerifyChar"},
    {0x032C, "CmdGetChar"},
    {0x032D, "CmdPutChar"},
    {0x032E, "CmdGetMBIndex"},
    {0x032F, "CmdReadNoteBook"},
    {0x0330, "CmdWriteNoteBook"},
    {0x0331, "CmdReadParaTable"},
    {0x0332, "CmdSetBaudRate"},
    {0x0333, "CmdSetSecurLevel"},
    {0x0334, "CmdSetCmosPara"},
    {0x0335, "CmdResumeFactory"},
    {0x0336, "CmdMergeChar"},
    {0x0337, "CmdSetPsw"},
    {0x0338, "CmdSetDeviceAddress"},
    {0x0339, "CmdGetRandom"},
    {0x033C, "CmdOtaStart"},
    {0x033D, "CmdOtaWriteFirmware"},
    {0x033E, "CmdOtaEnd"},
    {0x0340, "CmdDownLoadImage"},
    {0x0341, "CmdEraseProgram"},
    {0x0342, "CmdStoreCharDirect"},
    {0x0343, "CmdReadCharDirect"},
    {0x0344, "CmdGenCharForEnroll"},
    {0x0345, "CmdFillingStoreChar"},
    {0x0350, "CmdEnrollFinger"},
    {0x0351, "CmdSearchFinger"},
    {0x0352, "CmdLinerSensorEnrollFinger"},
    {0x0355, "CmdWriteMbIndex"},
    {0x0356, "CmdStoreCharExt"},
    {0x0357, "CmdStoreCardExt"},
    {0x0370, "CmdRecalibrate"},
    {0x0380, "CmdChipErase"},
    {0x0386, "CmdSetImageLocation"},
    {0x0389, "CmdGetCmosExpose"},
    {0x038B, "CmdGetAgingTestInfo"},
    {0x038E, "CmdGetImageLocationXsYs"},
    {0x038F, "CmdSetImageLocationXsYs"},
    {0x0390, "CmdSetLowerMode"},
    {0x0397, "CmdTouchTest"},
    {0x03A0, "CmdLEDControl"},
    {0x03D0, "CmdSetFocusReg"},
    {0x03D2, "CmdSetNormalReg"},
    {0x03F4, "Cmd_PlatformProtocal"},
    {0x0400, "CmdSetIdNum"},
    {0x0401, "CmdGetIdNum"},
    {0x0536, "CmdFcGetJpegImage"},
    {0x0600, "CmdStoreCharDul"},
    {0x0627, "CmdFcDetectChar"},
    {0x0628, "CmdFcGenEnrollChar"},
    {0x0629, "CmdFcStoreCharInBuffer"},
    {0x062A, "CmdFcGenMatchChar"},
    {0x062B, "CmdFcUpLoadChar"},
    {0x062C, "CmdFcDownLoadChar"},
    {0x062E, "CmdFcStoreCharByAddress"},
    {0x062F, "CmdFcReadCharByAddress"},
    {0x0630, "CmdFcDeleteCharByAddress"},
    {0x0631, "CmdFcSearchCharRtAddress"},
    {0x0632, "CmdFcReadCharIndex"},
    {0x0633, "CmdFcStoreUserChar"},
    {0x0634, "CmdFcReadUserChar"},
    {0x0635, "CmdFcDeleteUserChar"},
    {0x0636, "CmdFcDeleteAllChar"},
    {0x0637, "CmdFcGetParaTable"},
    {0x0638, "CmdFcGetOneUserCharNum"},
    {0x0639, "CmdFcSetOneUserCharNum"},
    {0x063A, "CmdFcSearchCharRtUserId"},
    {0x063B, "CmdFcStoreUserCharBuffer"},
    {0x063C, "CmdFcRegisterFace"},
    {0x063D, "CmdFcRecognisedFace"},
    {0x0701, "CmdFcGetVersion"},
    {0x8801, "CmdPutCharMode"},
    {0x8802, "CmdPutCharBR"},
    {0x8901, "CmdReadCharDirectMode"},
    {0x8902, "CmdReadCharDirectBR"},
    {0xFEDC, "CmdFlexProtocol"},
};

// A row inserted out of order stops the build here; without this check the binary search could
// miss codes that are in the table. Equal neighbouring codes pass, since neither is less than the
// other, and the lookup would then return the first of them.
static_assert(std::is_sorted(std::begin(kCommandNames), std::end(kCommandNames),
                             [](const CommandName& a, const CommandName& b) {
                                 return a.code < b.code;
                             }));

}  // namespace

// The result is null for an unlisted code, so callers must test it before using it as a string.
const char* command_name(uint16_t code) {
    const auto* end = std::end(kCommandNames);
    // Finds the first row whose code is not below the one asked for. For 0x0105, which has no row,
    // that is the 0x0106 row; for 0xFFFF, above the last row's 0xFEDC, it is the end.
    const auto* at = std::lower_bound(
        std::begin(kCommandNames), end, code,
        [](const CommandName& entry, uint16_t value) { return entry.code < value; });
    // The end test must come first, because the end pointer may not be dereferenced. The equality
    // test then rejects a mere neighbour: 0x0105 stops at 0x0106 and gives null, while 0x0104
    // matches its own row.
    return at != end && at->code == code ? at->name : nullptr;
}

}  // namespace vorlix
