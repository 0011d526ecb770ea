// The plug-in registry: which libraries it keeps, what it reads from them, the look-ups, and the
// codec and hasher interfaces it offers back to them.
#include "archive/ui-common/LoadCodecs.h"
#include "archive/registry_fixtures.h"
#include "windows/PropVariant.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnova_test_registry;
using NWindows::NCOM::CPropVariant;

namespace {

// Copies exactly Len() wide characters from Ptr(), so the result needs no terminator and gtest can
// compare and print it as a std::wstring.
std::wstring W(const UString &s) {
    return std::wstring(s.Ptr(), s.Len());
}

// Copies Size() bytes with an explicit length, so zero bytes inside a signature are kept and an
// empty buffer gives an empty string.
std::string Bytes(const CByteBuffer &b) {
    return std::string(reinterpret_cast<const char *>((const Byte *)b), b.Size());
}

// RTLD_NOLOAD returns a handle only when the library is already mapped and never loads it. The
// handle it returns counts as one more reference, so dlclose balances it. A false result means the
// registry really unloaded the file.
bool IsLoaded(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
}

// AddRef returns the count after its own increment, so subtracting one gives the count before the
// call. With only CRegistry::Ref holding the object, AddRef returns 2 and this returns 1.
ULONG RefCount(IUnknown *p) {
    const ULONG n = p->AddRef();
    p->Release();
    return n - 1;
}

// Keeps the registry's order, so comparisons against these vectors also check the order in which
// formats were added.
std::vector<std::wstring> FormatNames(const CCodecs &codecs) {
    std::vector<std::wstring> names;
    for (unsigned i = 0; i < codecs.Formats.Size(); i++)
        names.push_back(W(codecs.Formats[i].Name));
    return names;
}

// A registry as its creators hold it: one reference from the start.
struct CRegistry {
    // A plain pointer for reaching CCodecs members that ICompressCodecsInfo does not declare; Ref
    // keeps the object alive.
    CCodecs *Impl;
    CMyComPtr<ICompressCodecsInfo> Ref;
    // Impl is declared before Ref, so it is set first and Ref(Impl) takes the single starting
    // reference.
    CRegistry() : Impl(new CCodecs), Ref(Impl) {}
    // CloseLibs runs in the destructor body, before the member Ref is destroyed. The libraries
    // therefore give back their references while the object still exists, and only then does the
    // last reference go.
    ~CRegistry() {
        if (Impl) Impl->CloseLibs();
    }
    // Lets tests write codecs->Load() as if holding the CCodecs itself.
    CCodecs *operator->() const { return Impl; }
};

// Builds a class id with the kind in Data3 and the id in the last byte of Data4, with Data1 fixed
// and Data2 zero, for comparing against ids that libraries report.
GUID ProbeClassId(UInt16 kind, Byte id) {
    GUID g = {0x50524F42, 0, kind, {0, 0, 0, 0, 0, 0, 0, id}};
    return g;
}

TEST(Registry, EmptyFolderLoadsNothingAndNamesTheMissingMainModule) {
    CPluginHome home;
    CRegistry codecs;
    // Load succeeds even when the folder holds no library at all; the missing one is only
    // recorded.
    ASSERT_EQ(codecs->Load(), S_OK);
    EXPECT_TRUE(codecs->Formats.IsEmpty());
    EXPECT_TRUE(codecs->Codecs.IsEmpty());
    EXPECT_TRUE(codecs->Hashers.IsEmpty());
    EXPECT_TRUE(codecs->Libs.IsEmpty());
    // The main module is reported by the name 7z.dll, even though the file the loader looks for
    // here is 7z.so.
    EXPECT_EQ(W(codecs->FailedMainModule), L"7z.dll");
    EXPECT_FALSE(codecs->PassCodecsToLibs);
}

TEST(Registry, OneLibraryIsToldTheCaseRuleButNotGivenTheRegistry) {
    CPluginHome home;
    home.Put("alpha", "7z.so");
    CRegistry codecs;
    // Both fields are set, so the library is told the case rule; the probe log below shows that
    // call as case1.
    codecs->CaseSensitiveSet = true;
    codecs->CaseSensitive = true;
    ASSERT_EQ(codecs->Load(), S_OK);
    EXPECT_TRUE(codecs->FailedMainModule.IsEmpty());
    ASSERT_EQ(codecs->Libs.Size(), 1u);
    // The stored path ends in 7z.dll, not in the 7z.so name given to Put.
    EXPECT_EQ(W(codecs->Libs[0].Path), std::wstring(home.Dir().begin(), home.Dir().end()) + L"/7z.dll");
    EXPECT_FALSE(codecs->PassCodecsToLibs);
    EXPECT_EQ(ProbeLog(), "alpha:case1;");
    // Only Ref holds the object: a single library is never handed the registry, so it took no
    // reference.
    EXPECT_EQ(RefCount(codecs.Ref), 1u);
}

TEST(Registry, FormatsCarryFlagsExtensionsAndSignatures) {
    CPluginHome home;
    home.Put("alpha", "7z.so");
    CRegistry codecs;
    ASSERT_EQ(codecs->Load(), S_OK);
    // The format without a class id is skipped; the others keep their index in the library.
    ASSERT_EQ(FormatNames(*codecs.Impl), (std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma"}));

    const CArcInfoEx &alpha = codecs->Formats[0];
    EXPECT_EQ(alpha.LibIndex, 0);
    // Beta, at registry position 1, keeps library index 2. The skipped format was therefore
    // library index 1, and FormatIndex must be used when asking the library, not the position in
    // Formats.
    EXPECT_EQ(alpha.FormatIndex, 0u);
    EXPECT_TRUE(alpha.ClassId == ProbeClassId(1, 0xA1));
    // Alpha has three extensions, and only the second one carries a paired extension; GetMainExt
    // returns the first.
    ASSERT_EQ(alpha.Exts.Size(), 3u);
    EXPECT_EQ(W(alpha.Exts[0].Ext), L"alp");
    EXPECT_EQ(W(alpha.Exts[0].PairedExt), L"");
    EXPECT_EQ(W(alpha.Exts[1].Ext), L"alq");
    EXPECT_EQ(W(alpha.Exts[1].PairedExt), L"cc");
    EXPECT_EQ(W(alpha.Exts[2].Ext), L"tgz");
    EXPECT_EQ(W(alpha.Exts[2].PairedExt), L"");
    EXPECT_EQ(W(alpha.GetMainExt()), L"alp");
    EXPECT_TRUE(alpha.CanWrite);
    EXPECT_TRUE(alpha.FlagsDefined);
    // With FlagsDefined, Flags is the value the library reported as a whole.
    EXPECT_EQ(alpha.Flags, 0x41u);
    ASSERT_EQ(alpha.Signatures.Size(), 1u);
    EXPECT_EQ(Bytes(alpha.Signatures[0]), "ALP");
    EXPECT_EQ(alpha.SignatureOffset, 4u);
    ASSERT_NE(alpha.IsArcTest, nullptr);
    // The library's own test function can be called directly; four bytes starting with the
    // signature give YES.
    EXPECT_EQ(alpha.IsArcTest(reinterpret_cast<const Byte *>("ALPx"), 4), (UInt32)k_IsArc_Res_YES);
    // CreateInHandler stays null for this library's format, so reading handlers have to be made
    // through the library.
    EXPECT_EQ(alpha.CreateInHandler, nullptr);

    // Flags from the three booleans; signatures from a list whose last record is cut short.
    const CArcInfoEx &beta = codecs->Formats[1];
    EXPECT_EQ(beta.FormatIndex, 2u);
    EXPECT_FALSE(beta.FlagsDefined);
    // FlagsDefined is false while Flags is still nonzero, so the two fields are checked
    // separately.
    EXPECT_EQ(beta.Flags, 0x05u);
    EXPECT_FALSE(beta.CanWrite);
    ASSERT_EQ(beta.Signatures.Size(), 2u);
    EXPECT_EQ(Bytes(beta.Signatures[0]), "abc");
    // The cut-short last record leaves an empty buffer after "abc", which matches the second case
    // of SignatureListsSplitIntoRecords.
    EXPECT_EQ(Bytes(beta.Signatures[1]), "");
    EXPECT_EQ(beta.SignatureOffset, 0u);
    EXPECT_EQ(beta.IsArcTest, nullptr);

    // A writer flag of the wrong type leaves the format read-only without failing the load.
    const CArcInfoEx &gamma = codecs->Formats[2];
    EXPECT_FALSE(gamma.CanWrite);
    // Flags still come out nonzero for gamma even though CanWrite is false.
    EXPECT_EQ(gamma.Flags, 0x07u);
    EXPECT_TRUE(gamma.Signatures.IsEmpty());
}

// Each record is one length byte followed by that many bytes. The second case traces as follows:
// 03 "abc" gives "abc", 00 gives an empty record, and 02 followed by only "x" is incomplete, so
// the result is false and the two whole records stay. The last case claims two bytes but has one,
// so it gives false with nothing added.
TEST(Registry, SignatureListsSplitIntoRecords) {
    struct {
        std::string data;
        bool whole;
        std::vector<std::string> sigs;
    } const cases[] = {
        {"", true, {}},
        {std::string("\x03"
                     "abc"
                     "\x00\x02x",
                     7),
         false,
         {"abc", ""}},
        {std::string("\x01"
                     "a"
                     "\x02"
                     "bc",
                     5),
         true,
         {"a", "bc"}},
        {std::string("\x00", 1), true, {""}},
        {"\x02"
         "b",
         false,
         {}},
    };
    for (const auto &c : cases) {
        CObjectVector<CByteBuffer> sigs;
        // The stale "old" entry is absent from every expected list, which shows that
        // ParseSignatures empties the vector before it parses.
        sigs.AddNew().CopyFrom(reinterpret_cast<const Byte *>("old"), 3);
        // The return value tells whether the data split into whole records with nothing left over;
        // empty data gives true and no records.
        EXPECT_EQ(ParseSignatures(reinterpret_cast<const Byte *>(c.data.data()), c.data.size(), sigs), c.whole);
        std::vector<std::string> got;
        for (unsigned i = 0; i < sigs.Size(); i++)
            got.push_back(Bytes(sigs[i]));
        EXPECT_EQ(got, c.sigs);
    }
}

TEST(Registry, LibrariesOfBothFoldersShareTheRegistryUntilCloseLibs) {
    CPluginHome home;
    const std::string mainPath = home.Put("alpha", "7z.so");
    const std::string codecsPath = home.Put("codecs", "Codecs/probe.so");
    const std::string deltaPath = home.Put("delta", "Formats/delta.so");
    // Not scanned: a folder (even one named like a library) and what lies below it.
    home.Put("single", "Formats/nested.so/single.so");
    // The text file and the library inside a folder named nested.so are both skipped: Libs holds
    // only the three libraries placed above.
    home.PutText("Formats/readme.txt", "not a library");

    CRegistry codecs;
    ASSERT_EQ(codecs->Load(), S_OK);
    ASSERT_EQ(codecs->Libs.Size(), 3u);
    // PassCodecsToLibs is true with three libraries, unlike the single-library tests, where it
    // stays false.
    EXPECT_TRUE(codecs->PassCodecsToLibs);
    EXPECT_EQ(FormatNames(*codecs.Impl), (std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma", L"Delta"}));
    // Delta comes from the third library loaded, so its LibIndex is 2.
    EXPECT_EQ(codecs->Formats[3].LibIndex, 2);
    // All seven codecs and all three hashers come from the library in Codecs/, which is Libs index
    // 1.
    ASSERT_EQ(codecs->Codecs.Size(), 7u);
    EXPECT_EQ(codecs->GetCodec_LibIndex(0), 1);
    ASSERT_EQ(codecs->Hashers.Size(), 3u);
    EXPECT_EQ(codecs->GetHasherLibIndex(2), 1);

    // Each library got the whole registry once, in load order, and keeps a reference to it.
    EXPECT_EQ(ProbeLog(), "alpha:set7;codecs:set7;delta:set7;");
    // The count is four: Ref plus one reference held by each of the three libraries that received
    // the registry.
    EXPECT_EQ(RefCount(codecs.Ref), 4u);

    ClearProbeLog();
    // CloseLibs first hands each library null, which shows up as the null entries and lets each
    // drop its reference, then unloads the library.
    codecs->CloseLibs();
    EXPECT_EQ(ProbeLog(), "alpha:null;codecs:null;delta:null;");
    EXPECT_EQ(RefCount(codecs.Ref), 1u);
    EXPECT_TRUE(codecs->Libs.IsEmpty());
    EXPECT_FALSE(IsLoaded(mainPath));
    EXPECT_FALSE(IsLoaded(codecsPath));
    EXPECT_FALSE(IsLoaded(deltaPath));

    // The tables stay but lead nowhere now.
    CPropVariant prop;
    EXPECT_EQ(codecs->GetProperty(1, NMethodPropID::kName, &prop), E_FAIL);
    // coder starts non-null, so the check below shows that a failed CreateDecoder writes null.
    void *coder = &prop;
    EXPECT_EQ(codecs->CreateDecoder(3, &IID_ICompressCoder, &coder), E_FAIL);
    EXPECT_EQ(coder, nullptr);
    CMyComPtr<IInArchive> handler;
    // Format 3 still names library 2, which is gone, so no handler can be made from it.
    EXPECT_EQ(codecs->CreateInArchive(3, handler), E_FAIL);
}

TEST(Registry, LibrariesThatAddNothingAreUnloaded) {
    CPluginHome home;
    const std::string noCreate = home.Put("nocreate", "Formats/nocreate.so");
    const std::string noClassId = home.Put("noclsid", "Formats/noclsid.so");
    home.Put("delta", "Formats/delta.so");
    home.PutText("Formats/junk.so", "not a library either");

    CRegistry codecs;
    ASSERT_EQ(codecs->Load(), S_OK);
    // Only Formats/delta.so adds anything. The library that adds nothing and the library without a
    // class id are unloaded, and junk.so fails to load, so Libs ends up with one entry.
    EXPECT_EQ(W(codecs->FailedMainModule), L"7z.dll");
    ASSERT_EQ(codecs->Libs.Size(), 1u);
    EXPECT_NE(W(codecs->Libs[0].Path).find(L"delta.so"), std::wstring::npos);
    EXPECT_EQ(FormatNames(*codecs.Impl), (std::vector<std::wstring>{L"Delta"}));
    // Libraries that were dropped do not use up an index: Delta's LibIndex is 0.
    EXPECT_EQ(codecs->Formats[0].LibIndex, 0);
    EXPECT_FALSE(IsLoaded(noCreate));
    EXPECT_FALSE(IsLoaded(noClassId));
    // One library left: nobody is handed the registry.
    EXPECT_FALSE(codecs->PassCodecsToLibs);
    EXPECT_EQ(ProbeLog().find("set"), std::string::npos);
}

TEST(Registry, MalformedPropertiesEndLoadKeepingWhatCameBefore) {
    struct {
        const char *variant;
        HRESULT res;
        std::vector<std::wstring> formats;
        unsigned numCodecs;
        bool libraryKept;
    } const cases[] = {
        {"classid15", E_FAIL, {}, 0, false},
        {"classid17", E_FAIL, {}, 0, false},
        {"wrongtype", E_FAIL, {L"Good"}, 0, true},
        {"badcodec", E_FAIL, {}, 7, true},
    };
    // The first two variants fail with nothing kept, and their library is unloaded. The others
    // keep what was read before the failure (one format, or all seven codecs), and with it their
    // library.
    for (const auto &c : cases) {
        CPluginHome home;
        const std::string path = home.Put(c.variant, "7z.so");
        // The failure ends the load before the folders are scanned.
        home.Put("delta", "Formats/delta.so");
        CRegistry codecs;
        EXPECT_EQ(codecs->Load(), c.res) << c.variant;
        EXPECT_EQ(FormatNames(*codecs.Impl), c.formats) << c.variant;
        EXPECT_EQ(codecs->Codecs.Size(), c.numCodecs) << c.variant;
        // Libs never holds more than the main library, because delta.so is never reached.
        EXPECT_EQ(codecs->Libs.Size(), c.libraryKept ? 1u : 0u) << c.variant;
        EXPECT_EQ(IsLoaded(path), c.libraryKept) << c.variant;
        // No library is handed the registry when Load fails.
        EXPECT_EQ(ProbeLog().find("set"), std::string::npos) << c.variant;
    }
}

TEST(Registry, LibraryWithoutFormatIndexDescribesOneFormat) {
    CPluginHome home;
    home.Put("single", "7z.so");
    CRegistry codecs;
    ASSERT_EQ(codecs->Load(), S_OK);
    ASSERT_EQ(FormatNames(*codecs.Impl), (std::vector<std::wstring>{L"Single"}));
    // A library that gives no format index yields exactly one format, at index 0, writable, and
    // without a test function.
    EXPECT_EQ(codecs->Formats[0].FormatIndex, 0u);
    EXPECT_EQ(codecs->Formats[0].Flags, 0x10u);
    EXPECT_TRUE(codecs->Formats[0].CanWrite);
    EXPECT_EQ(codecs->Formats[0].IsArcTest, nullptr);
}

TEST(Registry, FormatLookUpsByNameExtensionAndType) {
    CPluginHome home;
    home.Put("alpha", "7z.so");
    home.Put("delta", "Formats/delta.so");
    CRegistry codecs;
    ASSERT_EQ(codecs->Load(), S_OK);
    // These are positions in Formats, which come in load order.
    const int alpha = 0, beta = 1, gamma = 2, delta = 3;
    ASSERT_EQ(FormatNames(*codecs.Impl), (std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma", L"Delta"}));

    struct {
        const wchar_t *path;
        int format;
    } const names[] = {
        {L"/data/x.alp", alpha}, {L"x.ALQ", alpha},  {L"A.ZIP", beta},   {L"dir.d/file", -1},
        {L"dir.alp/file", -1},   {L"setup.exe", -1}, {L"setup.EXE", -1}, {L"noext", -1},
        {L"trailing.", -1},      {L"x.dlt", delta},  {L".gam", gamma},   {L"archive.tar.tgz", alpha},
    };
    // Matching uses only the last path component and its last extension, ignoring case. For
    // example, "dir.alp/file" has none and gives -1, and "archive.tar.tgz" uses tgz and gives
    // alpha. An exe name gives -1 here even though the extension look-up below maps exe to gamma.
    for (const auto &n : names)
        EXPECT_EQ(codecs->FindFormatForArchiveName(n.path), n.format) << n.path;

    struct {
        const wchar_t *ext;
        int format;
    } const exts[] = {{L"", -1}, {L"alq", alpha}, {L"ZIP", beta}, {L"exe", gamma}, {L"dlt", delta}, {L"cc", -1}};
    for (const auto &e : exts)
        EXPECT_EQ(codecs->FindFormatForExtension(e.ext), e.format) << e.ext;

    EXPECT_EQ(codecs->FindFormatForArchiveType(L"bEtA"), beta);
    // Type names match case-insensitively, but only against format names; zip is an extension of
    // beta, not a name.
    EXPECT_EQ(codecs->FindFormatForArchiveType(L"zip"), -1);

    struct {
        const wchar_t *types;
        bool ok;
        std::vector<int> indices;
    } const types[] = {
        {L"", true, {}},
        {L"alpha", true, {alpha}},
        {L"alpha.*", true, {alpha, -1}},
        {L"DELTA.alpha", true, {delta, alpha}},
        {L"alpha.", true, {alpha}},
        {L"alpha..beta", false, {alpha}},
        {L".alpha", false, {}},
        {L"alpha.nope", false, {}},
        {L"*", true, {-1}},
    };
    // The indices vector is cleared first. A "*" part adds -1, meaning any format. An empty part
    // or an unknown name makes the result false. "alpha..beta" keeps alpha, found before the empty
    // part, while "alpha.nope" leaves the list empty.
    for (const auto &t : types) {
        CRecordVector<int> indices;
        indices.Add(99);
        EXPECT_EQ(codecs->FindFormatForArchiveType(t.types, indices), t.ok) << t.types;
        std::vector<int> got(indices.ConstData(), indices.ConstData() + indices.Size());
        EXPECT_EQ(got, t.indices) << t.types;
    }
}

TEST(Registry, CodecAndHasherInterfacesReachTheOwningLibrary) {
    CPluginHome home;
    home.Put("codecs", "7z.so");
    CRegistry codecs;
    ASSERT_EQ(codecs->Load(), S_OK);

    UInt32 numMethods = 0;
    ASSERT_EQ(codecs->GetNumMethods(&numMethods), S_OK);
    // Seven methods, so the valid indices run from 0 to 6 and 7 gives E_INVALIDARG.
    EXPECT_EQ(numMethods, 7u);

    // Assigned flags come from the class ids; everything else is the library's.
    CPropVariant prop;
    // For codec 5, only the decoder side has a class id.
    ASSERT_EQ(codecs->GetProperty(5, NMethodPropID::kEncoderIsAssigned, &prop), S_OK);
    EXPECT_EQ(prop.vt, VT_BOOL);
    EXPECT_EQ(prop.boolVal, VARIANT_FALSE);
    prop.Clear();
    ASSERT_EQ(codecs->GetProperty(5, NMethodPropID::kDecoderIsAssigned, &prop), S_OK);
    EXPECT_EQ(prop.boolVal, VARIANT_TRUE);
    prop.Clear();
    ASSERT_EQ(codecs->GetProperty(3, NMethodPropID::kName, &prop), S_OK);
    EXPECT_STREQ(prop.bstrVal, L"Stamp");
    prop.Clear();
    EXPECT_EQ(codecs->GetProperty(7, NMethodPropID::kName, &prop), E_INVALIDARG);

    EXPECT_TRUE(codecs->GetCodec_DecoderIsAssigned(5));
    EXPECT_FALSE(codecs->GetCodec_EncoderIsAssigned(5));
    EXPECT_EQ(codecs->GetCodec_NumStreams(3), 1u);
    // Codec 6 reports two streams, codec 3 one.
    EXPECT_EQ(codecs->GetCodec_NumStreams(6), 2u);
    UInt64 id = 7;
    // Codec 0 has no id: the call fails, and id's earlier value is not checked afterwards.
    EXPECT_EQ(codecs->GetCodec_Id(0, id), E_INVALIDARG);
    ASSERT_EQ(codecs->GetCodec_Id(1, id), S_OK);
    EXPECT_EQ(id, 0x101u);
    EXPECT_STREQ(codecs->GetCodec_Name(1), "Xor");
    // A codec without a name gives an empty string, not a null pointer.
    EXPECT_STREQ(codecs->GetCodec_Name(4), "");

    // Decoders by index through CreateDecoder; encoders through CreateObject with the class id,
    // since the library has no CreateEncoder.
    CMyComPtr<ICompressCoder> decoder, encoder;
    ASSERT_EQ(codecs->CreateDecoder(3, &IID_ICompressCoder, (void **)&decoder), S_OK);
    ASSERT_EQ(codecs->CreateEncoder(3, &IID_ICompressCoder, (void **)&encoder), S_OK);
    // RunCoder's output tells which object was made: D for the decoder, E for the encoder.
    EXPECT_EQ(RunCoder(decoder, "x"), "STAMP-D");
    EXPECT_EQ(RunCoder(encoder, "x"), "STAMP-E");
    void *none = &prop;
    // Asking for an unassigned encoder is not an error: the result is S_OK with a null pointer.
    EXPECT_EQ(codecs->CreateEncoder(5, &IID_ICompressCoder, &none), S_OK);
    EXPECT_EQ(none, nullptr);
    // Codec 1 has a decoder class id, but the object made does not give ICompressCoder.
    EXPECT_EQ(codecs->CreateDecoder(1, &IID_ICompressCoder, &none), E_NOINTERFACE);
    EXPECT_EQ(codecs->CreateEncoder(99, &IID_ICompressCoder, &none), E_INVALIDARG);

    EXPECT_EQ(codecs->GetNumHashers(), 3u);
    // Hasher 0 reports id 0, and hasher 2 has neither a name nor a digest size.
    EXPECT_EQ(codecs->GetHasherId(0), 0u);
    EXPECT_EQ(codecs->GetHasherId(1), 0x201u);
    EXPECT_STREQ(codecs->GetHasherName(1), "Sum");
    EXPECT_STREQ(codecs->GetHasherName(2), "");
    EXPECT_EQ(codecs->GetHasherDigestSize(1), 4u);
    EXPECT_EQ(codecs->GetHasherDigestSize(2), 0u);
    CMyComPtr<IHasher> hasher;
    ASSERT_EQ(codecs->CreateHasher(1, &hasher), S_OK);
    hasher->Init();
    hasher->Update("abc", 3);
    UInt32 digest = 0;
    hasher->Final(reinterpret_cast<Byte *>(&digest));
    // The byte-sum hasher over "abc" gives 97 + 98 + 99 = 294 in its four-byte digest.
    EXPECT_EQ(digest, 0x61u + 0x62 + 0x63);
    IHasher *noHasher = nullptr;
    // Index 3 equals the hasher count, so it is rejected.
    EXPECT_EQ(codecs->CreateHasher(3, &noHasher), E_INVALIDARG);

    // IUnknown and ICompressCodecsInfo share the first part, IHashers is the second.
    void *unknown = nullptr, *info = nullptr, *hashers = nullptr, *other = &prop;
    ASSERT_EQ(codecs->QueryInterface(IID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(codecs->QueryInterface(IID_ICompressCodecsInfo, &info), S_OK);
    ASSERT_EQ(codecs->QueryInterface(IID_IHashers, &hashers), S_OK);
    // IUnknown and ICompressCodecsInfo give the same pointer, while IHashers gives the other base.
    EXPECT_EQ(unknown, info);
    EXPECT_EQ(info, static_cast<ICompressCodecsInfo *>(codecs.Impl));
    EXPECT_EQ(hashers, static_cast<IHashers *>(codecs.Impl));
    EXPECT_EQ(codecs->QueryInterface(IID_IInArchive, &other), E_NOINTERFACE);
    // A failed QueryInterface writes null over the earlier value.
    EXPECT_EQ(other, nullptr);
    // Each successful QueryInterface added a reference, and these three releases bring the count
    // back to 1.
    for (void *p : {unknown, info})
        static_cast<ICompressCodecsInfo *>(p)->Release();
    static_cast<IHashers *>(hashers)->Release();
    EXPECT_EQ(RefCount(codecs.Ref), 1u);
}

// The real plug-in, as the program finds it beside itself.

struct CFormatRow {
    // The fields hold the extensions separated by spaces, the paired extensions with "-" where
    // there is none, and then the flags, the offset and the signatures as JoinExts and Bytes
    // produce them.
    const wchar_t *name;
    const wchar_t *exts;
    const wchar_t *paired;
    UInt32 flags;
    UInt32 offset;
    std::vector<std::string> sigs;
};

// Joins the extensions with spaces. In paired mode, an empty paired extension is written as "-" so
// the positions stay aligned. For example, gzip gives "- - .tar .tar" for "gz gzip tgz tpz".
std::wstring JoinExts(const CArcInfoEx &f, bool paired) {
    std::wstring s;
    for (unsigned i = 0; i < f.Exts.Size(); i++) {
        if (i) s += L' ';
        s += W(paired ? f.Exts[i].PairedExt : f.Exts[i].Ext);
        if (paired && f.Exts[i].PairedExt.IsEmpty()) s += L'-';
    }
    return s;
}

TEST(RealPlugin, LoadFindsEveryFormatMethodAndHasher) {
    // Fails with the folder searched when the real 7z.so is not there.
    ASSERT_TRUE(CRealPluginHome::Exists()) << "7z.so in " << RealPluginDir();
    CRealPluginHome home;
    CRegistry codecs;
    ASSERT_EQ(codecs->Load(), S_OK);
    EXPECT_TRUE(codecs->FailedMainModule.IsEmpty());

    using namespace NArcInfoFlags;
    // One zero byte, appended with + because a zero inside a string literal would end the C string
    // that builds the std::string.
    const std::string s(1, '\0');
    const CFormatRow rows[] = {
        {L"7z", L"7z", L"-", kSymLinks, 0, {"7z\xBC\xAF\x27\x1C"}},
        {L"zip",
         L"zip z01 zipx jar xpi odt ods odp docx xlsx pptx epub apk",
         L"- - - - - - - - - - - - -",
         kMultiSignature | kSymLinks,
         0,
         {"PK\x03\x04", "PK\x05\x06"}},
        {L"tar", L"tar ova", L"- -", kSymLinks | kHardLinks, 0, {}},
        {L"gzip", L"gz gzip tgz tpz", L"- - .tar .tar", kKeepName, 0, {"\x1F\x8B\x08"}},
        {L"bzip2", L"bz2 bzip2 tbz2 tbz", L"- - .tar .tar", kKeepName, 0, {"BZh"}},
        {L"xz",
         L"xz txz",
         L"- .tar",
         kKeepName,
         0,
         {"\xFD"
          "7zXZ" +
          s}},
        // A frame, or one of the skippable frames that may stand before it.
        {L"zstd",
         L"zst zstd tzst",
         L"- - .tar",
         kKeepName | kMultiSignature,
         0,
         {"\x28\xB5\x2F\xFD", "P*M\x18", "Q*M\x18", "R*M\x18", "S*M\x18", "T*M\x18", "U*M\x18", "V*M\x18", "W*M\x18",
          "X*M\x18", "Y*M\x18", "Z*M\x18", "[*M\x18", "\\*M\x18", "]*M\x18", "^*M\x18", "_*M\x18"}},
        {L"rar", L"rar r00", L"- -", 0, 0, {"Rar!\x1A\x07" + s}},
        {L"rar5", L"rar r00", L"- -", 0, 0, {"Rar!\x1A\x07\x01" + s}},
        {L"cab", L"cab", L"-", 0, 0, {"MSCF" + s + s + s + s}},
        {L"iso", L"iso img", L"- -", 0, 0x8001, {"CD001"}},
        {L"cpio",
         L"cpio",
         L"-",
         kMultiSignature | kSymLinks | kHardLinks,
         0,
         {"070701", "070702", "070707", "\xC7\x71", "\x71\xC7"}},
        {L"ar", L"ar a deb udeb lib", L"- - - - -", 0, 0, {"!<arch>\n"}},
        {L"rpm", L"rpm", L"-", 0, 0, {"\xED\xAB\xEE\xDB"}},
        {L"xar", L"xar pkg xip", L"- - -", 0, 0, {"xar!"}},
        {L"lzh", L"lzh lha", L"- -", kMultiSignature, 2, {"-lh", "-lz"}},
        {L"Split", L"001", L"-", 0, 0, {}},
    };
    unsigned numFromMain = 0;
    for (unsigned i = 0; i < codecs->Formats.Size(); i++)
        if (codecs->Formats[i].LibIndex == 0) numFromMain++;
    // The main library adds exactly the formats in the table and no others.
    EXPECT_EQ(numFromMain, sizeof(rows) / sizeof(rows[0]));

    for (const CFormatRow &row : rows) {
        const int index = codecs->FindFormatForArchiveType(row.name);
        ASSERT_GE(index, 0) << row.name;
        const CArcInfoEx &f = codecs->Formats[(unsigned)index];
        EXPECT_EQ(f.LibIndex, 0) << row.name;
        EXPECT_EQ(JoinExts(f, false), row.exts) << row.name;
        EXPECT_EQ(JoinExts(f, true), row.paired) << row.name;
        EXPECT_TRUE(f.FlagsDefined) << row.name;
        EXPECT_EQ(f.Flags, row.flags) << row.name;
        EXPECT_EQ(f.SignatureOffset, row.offset) << row.name;
        std::vector<std::string> sigs;
        for (unsigned k = 0; k < f.Signatures.Size(); k++)
            sigs.push_back(Bytes(f.Signatures[k]));
        EXPECT_EQ(sigs, row.sigs) << row.name;

        // Every format makes a reading handler through its class id.
        CMyComPtr<IInArchive> handler;
        // Creating the handler goes through the library by class id, since CreateInHandler is not
        // set for library formats.
        EXPECT_EQ(codecs->CreateInArchive((unsigned)index, handler), S_OK) << row.name;
        EXPECT_TRUE(handler != nullptr) << row.name;
    }
    const int tar = codecs->FindFormatForArchiveType(L"tar");
    ASSERT_GE(tar, 0);
    EXPECT_NE(codecs->Formats[(unsigned)tar].IsArcTest, nullptr);

    struct {
        const char *name;
        UInt64 id;
    } const methods[] = {{"Copy", 0}, {"Deflate", 0x040108}, {"BZip2", 0x040202}, {"LZMA", 0x030101}, {"LZMA2", 0x21}};
    // There are exactly five methods, in this order, and each has both coder sides and a single
    // stream.
    ASSERT_EQ(codecs->Codecs.Size(), sizeof(methods) / sizeof(methods[0]));
    for (UInt32 i = 0; i < codecs->Codecs.Size(); i++) {
        EXPECT_STREQ(codecs->GetCodec_Name(i), methods[i].name);
        UInt64 id = 99;
        EXPECT_EQ(codecs->GetCodec_Id(i, id), S_OK);
        EXPECT_EQ(id, methods[i].id) << methods[i].name;
        EXPECT_TRUE(codecs->GetCodec_DecoderIsAssigned(i)) << methods[i].name;
        EXPECT_TRUE(codecs->GetCodec_EncoderIsAssigned(i)) << methods[i].name;
        EXPECT_EQ(codecs->GetCodec_NumStreams(i), 1u) << methods[i].name;
    }

    struct {
        const char *name;
        UInt64 id;
        UInt32 digestSize;
    } const hashers[] = {{"CRC32", 1, 4}, {"CRC64", 4, 8}, {"SHA1", 0x201, 20}, {"SHA256", 0xA, 32}};
    // There are four hashers, each checked for name, id and digest size in order.
    ASSERT_EQ(codecs->GetNumHashers(), sizeof(hashers) / sizeof(hashers[0]));
    for (UInt32 i = 0; i < codecs->GetNumHashers(); i++) {
        EXPECT_STREQ(codecs->GetHasherName(i), hashers[i].name);
        EXPECT_EQ(codecs->GetHasherId(i), hashers[i].id);
        EXPECT_EQ(codecs->GetHasherDigestSize(i), hashers[i].digestSize);
    }
}

TEST(RealPlugin, FormatLookUps) {
    ASSERT_TRUE(CRealPluginHome::Exists()) << "7z.so in " << RealPluginDir();
    CRealPluginHome home;
    CRegistry codecs;
    ASSERT_EQ(codecs->Load(), S_OK);
    // Turns an index into the format's name, or into "-" for -1, so failures show which format was
    // picked.
    auto name = [&](int index) -> std::wstring { return index < 0 ? L"-" : W(codecs->Formats[(unsigned)index].Name); };

    struct {
        const wchar_t *path;
        const wchar_t *format;
    } const paths[] = {
        {L"a.7z", L"7z"},       {L"/x/y.tar.gz", L"gzip"}, {L"B.TGZ", L"gzip"},   {L"backup.tar", L"tar"},
        {L"disk.img", L"iso"},  {L"pkg.deb", L"ar"},       {L"part.r00", L"rar"}, {L"film.001", L"Split"},
        {L"book.EPUB", L"zip"}, {L"a.txz", L"xz"},         {L"setup.exe", L"-"},  {L"dir.zip/file", L"-"},
        {L"notes.txt", L"-"},   {L"archive.", L"-"},
    };
    // Both rar and rar5 list r00, and the look-up answers rar. "/x/y.tar.gz" uses only gz.
    for (const auto &p : paths)
        EXPECT_EQ(name(codecs->FindFormatForArchiveName(p.path)), p.format) << p.path;

    // Extension look-up ignores case and finds lzh by its second extension.
    EXPECT_EQ(name(codecs->FindFormatForExtension(L"LHA")), L"lzh");
    EXPECT_EQ(name(codecs->FindFormatForArchiveType(L"RAR5")), L"rar5");

    struct {
        const wchar_t *types;
        bool ok;
        std::vector<std::wstring> formats;
    } const types[] = {
        {L"7z.*", true, {L"7z", L"-"}},
        {L"gzip.tar", true, {L"gzip", L"tar"}},
        {L"tar.gz", false, {}},
        {L"zip..7z", false, {L"zip"}},
    };
    // "tar.gz" fails and keeps nothing because gz is an extension, not a type name, while
    // "zip..7z" keeps zip, which was found before the empty part.
    for (const auto &t : types) {
        CRecordVector<int> indices;
        EXPECT_EQ(codecs->FindFormatForArchiveType(t.types, indices), t.ok) << t.types;
        std::vector<std::wstring> got;
        for (unsigned i = 0; i < indices.Size(); i++)
            got.push_back(name(indices[i]));
        EXPECT_EQ(got, t.formats) << t.types;
    }
}

} // namespace
