// The plug-in as the registry sees it: its exports, the types of every format, method and hasher
// property (one wrong type and the registry refuses the whole library), hashers and coders.
#include "PluginHarness.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace NPluginTest;

namespace {

// Writes each byte as two lowercase hex digits, high nibble first, in the order the bytes are
// stored; a byte 0x26 becomes "26".
std::string Hex(const Byte *p, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Calls the exported GetHashers; its result code is not checked, so callers test the returned
// pointer instead.
CMyComPtr<IHashers> Hashers(const CPluginLib &lib) {
    CMyComPtr<IHashers> h;
    lib.Fn<Func_GetHashers>("GetHashers")(&h);
    return h;
}

// Hashes data with the first hasher whose kName is a BSTR equal to name, and returns the digest in
// hex. Failures come back as text, so a failed EXPECT_EQ shows what went wrong.
std::string Digest(IHashers *hashers, const std::string &name, const std::string &data) {
    for (UInt32 i = 0; i < hashers->GetNumHashers(); i++) {
        CProp n;
        hashers->GetHasherProp(i, NMethodPropID::kName, &n);
        if (n.vt != VT_BSTR || Utf8(n.bstrVal) != name) continue;
        CMyComPtr<IHasher> h;
        if (hashers->CreateHasher(i, &h) != S_OK || !h) return "create failed";
        h->Init();
        // In two pieces, so that the state carries over between updates.
        h->Update(data.data(), static_cast<UInt32>(data.size() / 2));
        // The second piece starts at size / 2 and takes the rest, so odd lengths lose nothing:
        // "123456789" is hashed as 4 bytes, then 5; an empty string gives two zero-length updates.
        h->Update(data.data() + data.size() / 2, static_cast<UInt32>(data.size() - data.size() / 2));
        // Room for digests up to 64 bytes; only GetDigestSize bytes of it are turned into hex.
        Byte digest[64];
        h->Final(digest);
        return Hex(digest, h->GetDigestSize());
    }
    return "no hasher " + name;
}

// Each test loads its own copy of the plug-in; SetUp stops the test with the loader's message when
// loading fails.
class PluginRegistryTest : public ::testing::Test {
protected:
    CPluginLib lib;
    void SetUp() override { ASSERT_TRUE(lib.Loaded()) << dlerror(); }
};

TEST_F(PluginRegistryTest, ExportsTheEntryPointsAndHidesItsHelpers) {
    for (const char *name :
         {"CreateObject", "GetNumberOfFormats", "GetHandlerProperty2", "GetIsArc", "GetNumberOfMethods",
          "GetMethodProperty", "CreateDecoder", "CreateEncoder", "GetHashers", "SetLargePageMode", "SetCaseSensitive",
          "global_use_utf16_conversion", "global_use_lstat", "sync_TestConstructor"})
        EXPECT_NE(lib.Sym(name), nullptr) << name;
    // These names must not resolve, so the plug-in's own helpers and the older entry points stay
    // out of its exports.
    for (const char *name : {"SysAllocString", "SysFreeString", "VariantClear", "GetHandlerProperty", "SetCodecs"})
        EXPECT_EQ(lib.Sym(name), nullptr) << name;
    // Both setters must accept the call; the argument 0 asks for case-insensitive names.
    EXPECT_EQ(lib.Fn<Func_SetLargePageMode>("SetLargePageMode")(), S_OK);
    EXPECT_EQ(lib.Fn<Func_SetCaseSensitive>("SetCaseSensitive")(0), S_OK);
}

TEST_F(PluginRegistryTest, EveryFormatPropertyHasTheTypeTheRegistryReads) {
    auto prop = lib.Fn<Func_GetHandlerProperty2>("GetHandlerProperty2");
    auto getIsArc = lib.Fn<Func_GetIsArc>("GetIsArc");
    // At least the 17 formats pinned by the next test.
    ASSERT_GE(lib.NumFormats(), 17u);
    for (UInt32 i = 0; i < lib.NumFormats(); i++) {
        SCOPED_TRACE(i);
        using namespace NArchive::NHandlerPropID;
        {
            CProp v;
            ASSERT_EQ(prop(i, kName, &v), S_OK);
            EXPECT_EQ(v.vt, VT_BSTR);
        }
        {
            CProp v;
            ASSERT_EQ(prop(i, kClassID, &v), S_OK);
            ASSERT_EQ(v.vt, VT_BSTR);
            // The class ID travels as a BSTR holding a raw 16-byte GUID, so its byte length must
            // be exactly 16.
            EXPECT_EQ(SysStringByteLen(v.bstrVal), 16u);
        }
        // These string properties may be empty for a format, but never of another type.
        for (PROPID id : {kExtension, kAddExtension, kSignature, kMultiSignature}) {
            CProp v;
            ASSERT_EQ(prop(i, id, &v), S_OK);
            EXPECT_TRUE(v.vt == VT_BSTR || v.vt == VT_EMPTY) << id;
        }
        for (PROPID id : {kUpdate, kKeepName, kAltStreams, kNtSecure}) {
            CProp v;
            ASSERT_EQ(prop(i, id, &v), S_OK);
            EXPECT_EQ(v.vt, VT_BOOL) << id;
        }
        for (PROPID id : {kSignatureOffset, kFlags}) {
            CProp v;
            ASSERT_EQ(prop(i, id, &v), S_OK);
            EXPECT_EQ(v.vt, VT_UI4) << id;
        }
        // GetIsArc must succeed for every index; the function it returns may stay null.
        Func_IsArc isArc = nullptr;
        EXPECT_EQ(getIsArc(i, &isArc), S_OK);
    }
}

// The registry data expected for one format. classIdByte is the last byte of its class GUID;
// addExts has one space-separated entry per extension in exts, so for gzip "tgz" pairs with
// ".tar".
struct CFormatPin {
    const char *name;
    Byte classIdByte;
    const char *exts;
    const char *addExts;
    UInt32 flags;
    UInt32 signatureOffset;
};

TEST_F(PluginRegistryTest, FormatsKeepTheirNamesClassIdsExtensionsAndFlags) {
    using namespace NArcInfoFlags;
    const CFormatPin pins[] = {
        {"7z", 1, "7z", "", kSymLinks, 0},
        {"zip", 2, "zip z01 zipx jar xpi odt ods odp docx xlsx pptx epub apk", "", kMultiSignature | kSymLinks, 0},
        {"tar", 3, "tar ova", "", kSymLinks | kHardLinks, 0},
        {"gzip", 4, "gz gzip tgz tpz", "* * .tar .tar", kKeepName, 0},
        {"bzip2", 5, "bz2 bzip2 tbz2 tbz", "* * .tar .tar", kKeepName, 0},
        {"xz", 6, "xz txz", "* .tar", kKeepName, 0},
        {"zstd", 7, "zst zstd tzst", "* * .tar", kKeepName | kMultiSignature, 0},
        {"rar", 8, "rar r00", "", 0, 0},
        {"rar5", 9, "rar r00", "", 0, 0},
        {"cab", 10, "cab", "", 0, 0},
        {"iso", 11, "iso img", "", 0, 0x8001},
        {"cpio", 12, "cpio", "", kMultiSignature | kSymLinks | kHardLinks, 0},
        {"ar", 13, "ar a deb udeb lib", "", 0, 0},
        {"rpm", 14, "rpm", "", 0, 0},
        {"xar", 15, "xar pkg xip", "", 0, 0},
        {"lzh", 16, "lzh lha", "", kMultiSignature, 2},
        {"Split", 17, "001", "", 0, 0},
    };
    auto prop = lib.Fn<Func_GetHandlerProperty2>("GetHandlerProperty2");
    for (const CFormatPin &pin : pins) {
        SCOPED_TRACE(pin.name);
        // Formats are found by name, so the test does not depend on their order in the registry.
        const int index = lib.FindFormat(pin.name);
        ASSERT_GE(index, 0);
        // All class IDs share their first fields and differ only in the last byte; for zip that
        // byte is 2.
        const GUID expected = {0x5441524E, 0x4F56, 0x0001, {0x10, 0, 0, 0, 0, 0, 0, pin.classIdByte}};
        EXPECT_TRUE(lib.FormatClassId(static_cast<UInt32>(index)) == expected);
        CProp exts, addExts, flags, offset;
        prop(static_cast<UInt32>(index), NArchive::NHandlerPropID::kExtension, &exts);
        prop(static_cast<UInt32>(index), NArchive::NHandlerPropID::kAddExtension, &addExts);
        prop(static_cast<UInt32>(index), NArchive::NHandlerPropID::kFlags, &flags);
        prop(static_cast<UInt32>(index), NArchive::NHandlerPropID::kSignatureOffset, &offset);
        EXPECT_EQ(Utf8(exts.bstrVal), pin.exts);
        // An add-extension left VT_EMPTY compares as the empty string in the pin.
        EXPECT_EQ(addExts.vt == VT_BSTR ? Utf8(addExts.bstrVal) : std::string(), pin.addExts);
        // ulVal is read without checking vt; the previous test already requires VT_UI4 for both
        // properties.
        EXPECT_EQ(flags.ulVal, pin.flags);
        EXPECT_EQ(offset.ulVal, pin.signatureOffset);
    }
}

// The multi-signature BSTR is a run of records, each a length byte followed by that many signature
// bytes. For zip this is 4 then the four bytes of one signature, twice, giving 10 bytes.
TEST_F(PluginRegistryTest, MultiSignaturesAreLengthPrefixedRecords) {
    CProp v;
    lib.Fn<Func_GetHandlerProperty2>("GetHandlerProperty2")(static_cast<UInt32>(lib.FindFormat("zip")),
                                                            NArchive::NHandlerPropID::kMultiSignature, &v);
    ASSERT_EQ(v.vt, VT_BSTR);
    // The BSTR holds bytes rather than text, so its length comes from SysStringByteLen and
    // embedded zero bytes are kept.
    const std::string bytes(reinterpret_cast<const char *>(v.bstrVal), SysStringByteLen(v.bstrVal));
    EXPECT_EQ(bytes, std::string("\x04PK\x03\x04\x04PK\x05\x06", 10));
}

TEST_F(PluginRegistryTest, MethodsHaveTheirIdsNamesAndPropertyTypes) {
    UInt32 n = 0;
    ASSERT_EQ(lib.Fn<Func_GetNumberOfMethods>("GetNumberOfMethods")(&n), S_OK);
    auto prop = lib.Fn<Func_GetMethodProperty>("GetMethodProperty");
    // Maps each method name to its ID. A repeated name would overwrite the earlier entry, and the
    // final comparison requires exactly these five names.
    std::map<std::string, UInt64> ids;
    for (UInt32 i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        CProp id, name, dec, enc, pack, unpack, decA, encA;
        ASSERT_EQ(prop(i, NMethodPropID::kID, &id), S_OK);
        ASSERT_EQ(prop(i, NMethodPropID::kName, &name), S_OK);
        ASSERT_EQ(prop(i, NMethodPropID::kDecoder, &dec), S_OK);
        ASSERT_EQ(prop(i, NMethodPropID::kEncoder, &enc), S_OK);
        ASSERT_EQ(prop(i, NMethodPropID::kPackStreams, &pack), S_OK);
        ASSERT_EQ(prop(i, NMethodPropID::kUnpackStreams, &unpack), S_OK);
        ASSERT_EQ(prop(i, NMethodPropID::kDecoderIsAssigned, &decA), S_OK);
        ASSERT_EQ(prop(i, NMethodPropID::kEncoderIsAssigned, &encA), S_OK);
        ASSERT_EQ(id.vt, VT_UI8);
        ASSERT_EQ(name.vt, VT_BSTR);
        ASSERT_EQ(dec.vt, VT_BSTR);
        // Decoder and encoder class IDs are raw 16-byte GUIDs, like the formats' class IDs.
        EXPECT_EQ(SysStringByteLen(dec.bstrVal), 16u);
        ASSERT_EQ(enc.vt, VT_BSTR);
        EXPECT_EQ(SysStringByteLen(enc.bstrVal), 16u);
        EXPECT_EQ(pack.vt, VT_UI4);
        EXPECT_EQ(unpack.vt, VT_UI4);
        // Every method unpacks to exactly one stream.
        EXPECT_EQ(unpack.ulVal, 1u);
        EXPECT_EQ(decA.vt, VT_BOOL);
        EXPECT_EQ(encA.vt, VT_BOOL);
        ids[Utf8(name.bstrVal)] = id.uhVal.QuadPart;
    }
    const std::map<std::string, UInt64> expected = {
        {"Copy", 0}, {"Deflate", 0x040108}, {"BZip2", 0x040202}, {"LZMA", 0x030101}, {"LZMA2", 0x21}};
    EXPECT_EQ(ids, expected);
}

TEST_F(PluginRegistryTest, HashersGiveKnownDigests) {
    CMyComPtr<IHashers> hashers = Hashers(lib);
    ASSERT_TRUE(hashers);
    for (UInt32 i = 0; i < hashers->GetNumHashers(); i++) {
        CProp id, name, size;
        // Each hasher must report its ID, name and digest size with the types the registry reads.
        ASSERT_EQ(hashers->GetHasherProp(i, NMethodPropID::kID, &id), S_OK);
        ASSERT_EQ(hashers->GetHasherProp(i, NMethodPropID::kName, &name), S_OK);
        ASSERT_EQ(hashers->GetHasherProp(i, NMethodPropID::kDigestSize, &size), S_OK);
        EXPECT_EQ(id.vt, VT_UI8);
        EXPECT_EQ(name.vt, VT_BSTR);
        EXPECT_EQ(size.vt, VT_UI4);
    }
    // CRC32 is stored low byte first: CBF43926 reads as 2639f4cb.
    EXPECT_EQ(Digest(hashers, "CRC32", "123456789"), "2639f4cb");
    EXPECT_EQ(Digest(hashers, "CRC64", "123456789"), "fa3919dfbbc95d99");
    EXPECT_EQ(Digest(hashers, "SHA1", "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Digest(hashers, "SHA256", "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Digest(hashers, "SHA256", ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    CMyComPtr<IHasher> none;
    // An index equal to the count is one past the end: creation must fail and leave the pointer
    // null.
    EXPECT_NE(hashers->CreateHasher(hashers->GetNumHashers(), &none), S_OK);
    EXPECT_FALSE(none);
}

// Feeds in through a memory stream and returns whatever was written, even when Code fails; the
// HRESULT comes back through result. A null outSize gives the coder no expected length.
std::string RunCoder(ICompressCoder *coder, const std::string &in, const UInt64 *outSize, HRESULT *result) {
    CMyComPtr<ISequentialInStream> inStream = new CMemInStream(in);
    CMyComPtr<CMemOutStream> out = new CMemOutStream;
    *result = coder->Code(inStream, out.operator->(), nullptr, outSize, nullptr);
    return out->data;
}

// CreateEncoder and CreateDecoder share one signature, so a single function type serves both;
// index is the method's index. The result is null when creation fails.
CMyComPtr<ICompressCoder> MakeCoder(const CPluginLib &lib, UInt32 index, bool encode) {
    CMyComPtr<ICompressCoder> coder;
    lib.Fn<Func_CreateDecoder>(encode ? "CreateEncoder" : "CreateDecoder")(index, &IID_ICompressCoder,
                                                                           reinterpret_cast<void **>(&coder));
    return coder;
}

TEST_F(PluginRegistryTest, EveryCoderDecodesWhatItsEncoderWrote) {
    std::string data;
    // 200000 bytes, each below 251, drifting every 1000 bytes. For example, i = 1000 gives (7000 +
    // 1) % 251 = 224.
    for (int i = 0; i < 200000; i++)
        data += static_cast<char>((i * 7 + i / 1000) % 251);
    UInt32 n = 0;
    lib.Fn<Func_GetNumberOfMethods>("GetNumberOfMethods")(&n);
    for (UInt32 i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        CMyComPtr<ICompressCoder> enc = MakeCoder(lib, i, true);
        CMyComPtr<ICompressCoder> dec = MakeCoder(lib, i, false);
        ASSERT_TRUE(enc && dec);
        HRESULT res;
        const std::string packed = RunCoder(enc, data, nullptr, &res);
        ASSERT_EQ(res, S_OK);
        CMyComPtr<ICompressWriteCoderProperties> writeProps;
        // An encoder that writes coder properties needs them passed to its decoder before
        // decoding. In that case the decoder is required to accept them, and a failure stops the
        // test.
        enc->QueryInterface(IID_ICompressWriteCoderProperties, reinterpret_cast<void **>(&writeProps));
        if (writeProps) {
            CMyComPtr<CMemOutStream> props = new CMemOutStream;
            ASSERT_EQ(writeProps->WriteCoderProperties(props.operator->()), S_OK);
            CMyComPtr<ICompressSetDecoderProperties2> setProps;
            ASSERT_EQ(dec->QueryInterface(IID_ICompressSetDecoderProperties2, reinterpret_cast<void **>(&setProps)),
                      S_OK);
            ASSERT_EQ(setProps->SetDecoderProperties2(reinterpret_cast<const Byte *>(props->data.data()),
                                                      static_cast<UInt32>(props->data.size())),
                      S_OK);
        }
        // The decoder is told the exact unpacked size, as a 7z folder would tell it.
        const UInt64 size = data.size();
        EXPECT_EQ(RunCoder(dec, packed, &size, &res), data);
        EXPECT_EQ(res, S_OK);
    }
}

TEST_F(PluginRegistryTest, DecodersRefuseDamagedData) {
    UInt32 n = 0;
    lib.Fn<Func_GetNumberOfMethods>("GetNumberOfMethods")(&n);
    for (UInt32 i = 1; i < n; i++) { // 0 is Copy: anything is valid
        SCOPED_TRACE(i);
        CMyComPtr<ICompressCoder> enc = MakeCoder(lib, i, true);
        CMyComPtr<ICompressCoder> dec = MakeCoder(lib, i, false);
        HRESULT res;
        // 5004 bytes in, so that cutting the packed stream in half surely removes its end.
        std::string packed = RunCoder(enc, std::string(5000, 'x') + "tail", nullptr, &res);
        CMyComPtr<ICompressWriteCoderProperties> writeProps;
        enc->QueryInterface(IID_ICompressWriteCoderProperties, reinterpret_cast<void **>(&writeProps));
        if (writeProps) {
            CMyComPtr<CMemOutStream> props = new CMemOutStream;
            writeProps->WriteCoderProperties(props.operator->());
            CMyComPtr<ICompressSetDecoderProperties2> setProps;
            dec->QueryInterface(IID_ICompressSetDecoderProperties2, reinterpret_cast<void **>(&setProps));
            setProps->SetDecoderProperties2(reinterpret_cast<const Byte *>(props->data.data()),
                                            static_cast<UInt32>(props->data.size()));
        }
        packed.resize(packed.size() / 2); // cut short: the end never comes
        // No output size is given, so the decoder can only stop at the stream's own end, which is
        // missing.
        RunCoder(dec, packed, nullptr, &res);
        // Damaged data must give S_FALSE, not S_OK and not a hard error code.
        EXPECT_EQ(res, S_FALSE);
    }
}

// Each pass destroys its CPluginLib at the end of the loop body, unloading the plug-in again.
TEST(PluginLoading, TwoHundredLoadUnloadCyclesStayClean) {
    for (int i = 0; i < 200; i++) {
        CPluginLib lib;
        ASSERT_TRUE(lib.Loaded()) << dlerror();
        CMyComPtr<IHashers> hashers = Hashers(lib);
        ASSERT_TRUE(hashers);
        ASSERT_EQ(Digest(hashers, "CRC32", "123456789"), "2639f4cb");
        // The hashers and the archive are released while the library is still loaded, because
        // their code lives in it.
        hashers.Release();
        HRESULT res;
        // Only the first three bytes of a gzip header; res is not checked, since this pass needs
        // only a handler object back.
        CMyComPtr<IInArchive> arc = OpenArchive(lib, "gzip", std::string("\x1F\x8B\x08", 3), &res);
        ASSERT_TRUE(arc);
        arc.Release();
    }
}

} // namespace
