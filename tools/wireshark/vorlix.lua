-- Wireshark dissector for the capture files of the Vorlix protocol trace
-- (VORLIX_TRACE=pcap:<path>). Load it with
--   wireshark -X lua_script:tools/wireshark/vorlix.lua trace.pcap
--   tshark -X lua_script:tools/wireshark/vorlix.lua -r trace.pcap -V
-- or copy it into the personal plugins folder. Records carry link type USER0: an 8-byte
-- pseudo-header (version, direction, link, flags, the library's CRC verdict, 3 reserved bytes)
-- and the bytes as they went over the link.

local vorlix = Proto("vorlix", "Vorlix module protocol")

local directions = { [0] = "host to module", [1] = "module to host" }
local links = { [0] = "USB disk", [1] = "serial", [2] = "FlexCom" }
local verdicts = { [0] = "ok", [1] = "bad", [2] = "short (frame not whole)", [3] = "not a frame" }

-- The export names of the command codes (the library's own table, src/link/command_names.cpp).
local command_names = {
    [0x0085] = "CmdGetImageLocation",
    [0x0100] = "CmdFcGetSystemInfos",
    [0x0101] = "CmdFcGetImage",
    [0x0102] = "CmdFcUpLoadImage",
    [0x0103] = "CmdFcGetRandom",
    [0x0104] = "CmdFcDecodeBarCode",
    [0x0106] = "CmdFcSetImageSize",
    [0x0107] = "CmdFcDownLoadImage",
    [0x0108] = "CmdDownLoadData_FaceID",
    [0x010B] = "CmdTestInfo/CmdFcGetCmosExPosure",
    [0x010C] = "CmdFcSetCmosExPosure",
    [0x0120] = "CmdGetMainCurrent",
    [0x0121] = "CmdGetTouchCurrent",
    [0x0122] = "CmdGetTouchState",
    [0x0123] = "CmdSetMainPower",
    [0x0124] = "CmdSetTouchPower",
    [0x0125] = "CmdChangeBaudRate",
    [0x0126] = "CmdSetMudleBaudRate",
    [0x0130] = "CmdGetFlashData",
    [0x0131] = "CmdCheckFlashCrc32",
    [0x0132] = "CmdSetTempBaudRate",
    [0x0133] = "CmdGetImageDefinition",
    [0x0185] = "CmdGetGreyValue",
    [0x0186] = "CmdSetGreyValueTemp",
    [0x0187] = "CmdGetGreyValueTemp",
    [0x0188] = "CmdCheckGreyValueTemp",
    [0x018A] = "CmdGetCntsBadLine",
    [0x018B] = "CmdGetBadLineNum",
    [0x018C] = "CmdGetBadNodeNum",
    [0x018D] = "CmdCheckSenserReg",
    [0x018E] = "CmdUpLoadImageHW",
    [0x018F] = "CmdSetGreyValue",
    [0x0190] = "CmdSetSensorTestState",
    [0x0191] = "CmdGetSensorTestState",
    [0x0301] = "CmdCheckComValid",
    [0x0302] = "CmdGetSortfVersion",
    [0x0303] = "CmdSetFactoryInfo",
    [0x0304] = "CmdGetFactoryInfo",
    [0x0307] = "CmdCheckFlash",
    [0x0308] = "CmdGetRedressImageNoThres",
    [0x0320] = "CmdDeviceReset",
    [0x0321] = "CmdDetectFinger",
    [0x0322] = "CmdGetRawImage",
    [0x0323] = "CmdGetRedressImage",
    [0x0324] = "CmdUpLoadImage",
    [0x0325] = "CmdGenChar",
    [0x0326] = "CmdMatchChar",
    [0x0327] = "CmdStoreChar",
    [0x0328] = "CmdSearchChar",
    [0x0329] = "CmdDelChar",
    [0x032A] = "CmdEmptyChar",
    [0x032B] = "CmdVerifyChar",
    [0x032C] = "CmdGetChar",
    [0x032D] = "CmdPutChar",
    [0x032E] = "CmdGetMBIndex",
    [0x032F] = "CmdReadNoteBook",
    [0x0330] = "CmdWriteNoteBook",
    [0x0331] = "CmdReadParaTable",
    [0x0332] = "CmdSetBaudRate",
    [0x0333] = "CmdSetSecurLevel",
    [0x0334] = "CmdSetCmosPara",
    [0x0335] = "CmdResumeFactory",
    [0x0336] = "CmdMergeChar",
    [0x0337] = "CmdSetPsw",
    [0x0338] = "CmdSetDeviceAddress",
    [0x0339] = "CmdGetRandom",
    [0x033C] = "CmdOtaStart",
    [0x033D] = "CmdOtaWriteFirmware",
    [0x033E] = "CmdOtaEnd",
    [0x0340] = "CmdDownLoadImage",
    [0x0341] = "CmdEraseProgram",
    [0x0342] = "CmdStoreCharDirect",
    [0x0343] = "CmdReadCharDirect",
    [0x0344] = "CmdGenCharForEnroll",
    [0x0345] = "CmdFillingStoreChar",
    [0x0350] = "CmdEnrollFinger",
    [0x0351] = "CmdSearchFinger",
    [0x0352] = "CmdLinerSensorEnrollFinger",
    [0x0355] = "CmdWriteMbIndex",
    [0x0356] = "CmdStoreCharExt",
    [0x0357] = "CmdStoreCardExt",
    [0x0370] = "CmdRecalibrate",
    [0x0380] = "CmdChipErase",
    [0x0386] = "CmdSetImageLocation",
    [0x0389] = "CmdGetCmosExpose",
    [0x038B] = "CmdGetAgingTestInfo",
    [0x038E] = "CmdGetImageLocationXsYs",
    [0x038F] = "CmdSetImageLocationXsYs",
    [0x0390] = "CmdSetLowerMode",
    [0x0397] = "CmdTouchTest",
    [0x03A0] = "CmdLEDControl",
    [0x03D0] = "CmdSetFocusReg",
    [0x03D2] = "CmdSetNormalReg",
    [0x03F4] = "Cmd_PlatformProtocal",
    [0x0400] = "CmdSetIdNum",
    [0x0401] = "CmdGetIdNum",
    [0x0536] = "CmdFcGetJpegImage",
    [0x0600] = "CmdStoreCharDul",
    [0x0627] = "CmdFcDetectChar",
    [0x0628] = "CmdFcGenEnrollChar",
    [0x0629] = "CmdFcStoreCharInBuffer",
    [0x062A] = "CmdFcGenMatchChar",
    [0x062B] = "CmdFcUpLoadChar",
    [0x062C] = "CmdFcDownLoadChar",
    [0x062E] = "CmdFcStoreCharByAddress",
    [0x062F] = "CmdFcReadCharByAddress",
    [0x0630] = "CmdFcDeleteCharByAddress",
    [0x0631] = "CmdFcSearchCharRtAddress",
    [0x0632] = "CmdFcReadCharIndex",
    [0x0633] = "CmdFcStoreUserChar",
    [0x0634] = "CmdFcReadUserChar",
    [0x0635] = "CmdFcDeleteUserChar",
    [0x0636] = "CmdFcDeleteAllChar",
    [0x0637] = "CmdFcGetParaTable",
    [0x0638] = "CmdFcGetOneUserCharNum",
    [0x0639] = "CmdFcSetOneUserCharNum",
    [0x063A] = "CmdFcSearchCharRtUserId",
    [0x063B] = "CmdFcStoreUserCharBuffer",
    [0x063C] = "CmdFcRegisterFace",
    [0x063D] = "CmdFcRecognisedFace",
    [0x0701] = "CmdFcGetVersion",
    [0x8801] = "CmdPutCharMode",
    [0x8802] = "CmdPutCharBR",
    [0x8901] = "CmdReadCharDirectMode",
    [0x8902] = "CmdReadCharDirectBR",
    [0xFEDC] = "CmdFlexProtocol",
}

local f = vorlix.fields
f.version = ProtoField.uint8("vorlix.version", "Pseudo-header version")
f.direction = ProtoField.uint8("vorlix.direction", "Direction", base.DEC, directions)
f.link = ProtoField.uint8("vorlix.link", "Link", base.DEC, links)
f.masked = ProtoField.bool("vorlix.masked", "Password masked")
f.failed = ProtoField.bool("vorlix.link_failed", "Link reported a failure")
f.marker = ProtoField.uint16("vorlix.marker", "Marker", base.HEX)
f.address = ProtoField.uint32("vorlix.address", "Device address", base.HEX)
f.password = ProtoField.string("vorlix.password", "Password")
f.reserved = ProtoField.uint16("vorlix.reserved", "Reserved", base.HEX)
f.code = ProtoField.uint16("vorlix.code", "Command code", base.HEX, command_names)
f.flag = ProtoField.uint8("vorlix.flag", "Packet flag")
f.length = ProtoField.uint16("vorlix.length", "Length")
f.status = ProtoField.uint16("vorlix.status", "Status", base.HEX, { [0] = "ok" })
f.payload = ProtoField.bytes("vorlix.payload", "Payload")
f.crc = ProtoField.uint16("vorlix.crc", "CRC-16", base.HEX)
f.crc_verdict = ProtoField.string("vorlix.crc_verdict", "CRC verdict")
f.raw = ProtoField.bytes("vorlix.raw", "Raw data")
f.reply_in = ProtoField.framenum("vorlix.reply_in", "Reply in", base.NONE, frametype.RESPONSE)
f.request_in = ProtoField.framenum("vorlix.request_in", "Request in", base.NONE, frametype.REQUEST)

-- CRC-16/XMODEM of a byte range of a buffer.
local function crc16(tvb, offset, length)
    local crc = 0
    for i = offset, offset + length - 1 do
        crc = bit32.bxor(crc, bit32.lshift(tvb(i, 1):uint(), 8))
        for _ = 1, 8 do
            if bit32.band(crc, 0x8000) ~= 0 then
                crc = bit32.band(bit32.bxor(bit32.lshift(crc, 1), 0x1021), 0xFFFF)
            else
                crc = bit32.band(bit32.lshift(crc, 1), 0xFFFF)
            end
        end
    end
    return crc
end

-- Request and reply pairs, worked out on the first pass: a reply belongs to the last request
-- on its link.
local last_request = {}
local reply_of = {}
local request_of = {}

function vorlix.init()
    last_request = {}
    reply_of = {}
    request_of = {}
end

local function pair(pinfo, link, direction)
    if pinfo.visited then return end
    if direction == 0 then
        last_request[link] = pinfo.number
    elseif last_request[link] ~= nil then
        request_of[pinfo.number] = last_request[link]
        reply_of[last_request[link]] = pinfo.number
        last_request[link] = nil
    end
end

function vorlix.dissector(tvb, pinfo, tree)
    if tvb:len() < 8 then return 0 end
    pinfo.cols.protocol = "Vorlix"
    local direction = tvb(1, 1):uint()
    local link = tvb(2, 1):uint()
    local flags = tvb(3, 1):uint()
    local verdict = tvb(4, 1):uint()
    local masked = bit32.band(flags, 1) ~= 0
    local root = tree:add(vorlix, tvb(), "Vorlix, " .. (links[link] or "?") .. ", " ..
        (directions[direction] or "?"))
    local pseudo = root:add(tvb(0, 8), "Trace pseudo-header")
    pseudo:add(f.version, tvb(0, 1))
    pseudo:add(f.direction, tvb(1, 1))
    pseudo:add(f.link, tvb(2, 1))
    pseudo:add(f.masked, tvb(3, 1), masked)
    pseudo:add(f.failed, tvb(3, 1), bit32.band(flags, 2) ~= 0)

    local frame = tvb(8):tvb()
    local size = frame:len()
    if verdict == 3 or size < 17 or frame(0, 2):uint() ~= 0xEF02 then
        if size > 0 then root:add(f.raw, frame()) end
        pinfo.cols.info = (direction == 0 and "Request" or "Reply") .. ", raw data, " ..
            size .. " bytes"
        return tvb:len()
    end

    root:add(f.marker, frame(0, 2))
    root:add_le(f.address, frame(2, 4))
    if masked then
        root:add(f.password, frame(6, 4), "******** (masked)")
    else
        root:add(f.password, frame(6, 4), string.format("0x%08X", frame(6, 4):le_uint()))
    end
    root:add_le(f.reserved, frame(10, 2))
    root:add_le(f.code, frame(12, 2))
    root:add(f.flag, frame(14, 1))
    root:add_le(f.length, frame(15, 2))
    local code = frame(12, 2):le_uint()
    local n = frame(15, 2):le_uint()
    local name = command_names[code] or "unknown command"
    local info = string.format("%s 0x%04X %s, length %d", direction == 0 and "Request" or "Reply",
        code, name, n)
    local data_at = 17
    local available = math.min(n, size - 17)
    if direction == 1 and n >= 2 and size >= 19 then
        root:add_le(f.status, frame(17, 2))
        local status = frame(17, 2):le_uint()
        info = info .. string.format(", status 0x%04X", status) .. (status == 0 and " ok" or "")
        data_at = 19
        available = math.min(n - 2, size - 19)
    end
    if available > 0 then root:add(f.payload, frame(data_at, available)) end
    if size >= n + 19 then
        local crc_item = root:add_le(f.crc, frame(17 + n, 2))
        local text
        if masked then
            -- The password bytes were replaced, so the CRC can only be the library's verdict.
            text = verdicts[verdict] .. " (checked when traced)"
        else
            text = crc16(frame, 0, 17 + n) == frame(17 + n, 2):le_uint() and "ok" or "bad"
        end
        root:add(f.crc_verdict, frame(17 + n, 2), text)
        if text:sub(1, 2) ~= "ok" then
            crc_item:add_expert_info(PI_CHECKSUM, PI_WARN, "CRC-16 does not match")
        end
        info = info .. ", CRC " .. text:match("^%S+")
    else
        root:add(f.crc_verdict, frame(), verdicts[2])
        info = info .. ", short"
    end
    pair(pinfo, link, direction)
    if reply_of[pinfo.number] then root:add(f.reply_in, reply_of[pinfo.number]) end
    if request_of[pinfo.number] then root:add(f.request_in, request_of[pinfo.number]) end
    pinfo.cols.info = info
    return tvb:len()
end

local encapsulations = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encapsulations.USER0, vorlix)
