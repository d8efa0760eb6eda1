// The file and folder-search request handlers through the server's worker: the
// served roots, handles owned by their link, clamped reads, writes no longer
// than their message, downloads in pieces (ends, cancels, files cut short), the
// web player package and folder enumeration.
#include <unistd.h>

#include <cstring>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/qd_file.h"
#include "platform/path_map.h"
#include "protocol/file_messages.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;

// Keeps the inherited callbacks as they are; the tests set logins on the server directly instead
// of going through an account check.
class Host : public IQCallBack_8500 {};

// Module hooks without a database manager (downloads then open without an
// in-use notifier).
class NoIpcHooks : public FakeHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
};

std::string Win(const std::string& native) { return plat::ToWindowsPath(native); }
// Borrows the bytes, so the vector must outlive the view and whatever is parsed out of it as a
// span or string view.
NetMsg View(const std::vector<u8>& m) { return NetMsg(m.data(), static_cast<u32>(m.size())); }

// Runs a server on a fake transport with links 1 and 2 logged in. Receive hands a request to the
// server, its worker handles it, and the answer stays parked in transport_ until Take removes it
// and reports the send as complete. Ask does one such round trip; Open and Download build on these
// helpers.
class FileHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDServerOptions options;
    options.timing = FastTiming();
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(0, &host_, options);
    ASSERT_TRUE(server_->Start(0, 5552, 0, 0));
    // Two logged-in links let a test use a handle of one on the other, so that a refusal comes
    // from ownership and not from a missing login.
    for (u32 link : {1u, 2u}) {
      ASSERT_NE(server_->OnAccept(FakeTransport::kListen, link, "10.0.0.1:4000"), nullptr);
      ASSERT_TRUE(server_->SetLogin(link, 1, true));
    }
    rec_ = env_.native_windows() + "rec/";
  }
  void TearDown() override { server_.reset(); }

  std::string Put(const std::string& name, const std::string& contents) {
    return Win(env_.WriteWindowsFile("rec/" + name, contents));
  }
  void Receive(u32 link, const NetMsgPtr& msg) {
    ASSERT_NE(msg, nullptr);
    // The length comes from the message's own header, as the pointer carries none. A failed
    // assertion above leaves only this helper; the calling test runs on.
    server_->OnLinkReceive(link, msg.get(), reinterpret_cast<const NetMsgHeader*>(msg.get())->size);
  }
  bool Drained() {
    // Both checks are needed: a request the worker has taken is no longer queued but still
    // current. A download waiting for its sends counts as neither, so drained does not mean that
    // it has ended.
    return WaitUntil([&] { return server_->received().QueuedCount() == 0 && !server_->received().HasCurrent(); });
  }
  // Takes the next answer and completes its send; empty when the request was
  // finished without one.
  std::vector<u8> Take() {
    // An answer may arrive between the first count and the end of the wait for the worker, so the
    // count is read again. If one did arrive, this round yields false and the next one sees it.
    if (!WaitUntil([&] { return transport_.PendingCount() > 0 || (Drained() && transport_.PendingCount() == 0); }))
      return {};
    if (transport_.PendingCount() == 0) return {};
    FakeTransport::Sent sent = transport_.TakePending();
    // Copied before the completion is reported, since the message belongs to the server and is not
    // touched here afterwards.
    std::vector<u8> bytes(sent.message, sent.message + sent.length);
    SendDescriptor desc{sent.message, sent.length, 0};
    // Downloads depend on this completion: further passes of pieces are sent only once earlier
    // sends are done.
    server_->OnLinkSent(sent.link, &desc, sent.length);
    return bytes;
  }
  std::vector<u8> Ask(u32 link, const NetMsgPtr& msg) {
    Receive(link, msg);
    // Take returns empty both for a request without an answer and for a timeout. This check fails
    // on a stuck worker, which would otherwise look like a refusal.
    EXPECT_TRUE(Drained() || transport_.PendingCount() > 0);
    return Take();
  }
  u32 Open(u32 link, const std::string& path, u32 flags = 0x8000, u64* length = nullptr) {
    const std::vector<u8> reply = Ask(link, BuildMsgFile0Req(flags, path));
    u32 handle = 0;
    u64 got = 0;
    // A refused open must still be answered, with handle 0; a missing reply fails here.
    EXPECT_TRUE(ReadMsgFile0Reply(View(reply), &handle, &got));
    if (length != nullptr) *length = got;
    return handle;
  }
  // The pieces of a download until the one with end set.
  // The pieces' views point into `keep`.
  std::vector<FileFetchPiece> Download(u32 link, const std::string& path, i64 start,
                                       std::vector<std::vector<u8>>* keep) {
    // The loop pushes at most 60 replies, so an empty vector with room for 64 never reallocates
    // while the pieces refer to its elements.
    keep->reserve(64);
    // 5 is the cookie and 9 the callback value; each piece carries them back, and a cancel has to
    // repeat the cookie.
    Receive(link, BuildMsgFile12Req(5, path, 9, start));
    std::vector<FileFetchPiece> pieces;
    // The bound stops a download that never sets end; callers notice through the number of pieces
    // or the end mark.
    for (int i = 0; i < 60; ++i) {
      keep->push_back(Take());
      FileFetchPiece piece;
      if (!ReadMsgFile12Reply(View(keep->back()), &piece)) break;
      pieces.push_back(piece);
      if (piece.end) break;
    }
    return pieces;
  }

  ServerEnv env_;
  FakeTransport transport_;
  NoIpcHooks hooks_;
  Host host_;
  // Declared after the transport, hooks and host that it points to, so it is also destroyed before
  // them.
  std::unique_ptr<TestServer> server_;
  std::string rec_;
};

TEST_F(FileHandlersTest, OpenReadSeekLengthPositionPathAndClose) {
  const std::string path = Put("a.bin", "0123456789");
  u64 length = 0;
  const u32 handle = Open(1, path, 0x8000, &length);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(length, 10u);

  // A count far past any sane size is clamped: the answer holds what the file has.
  std::span<const u8> data;
  std::vector<u8> reply = Ask(1, BuildMsgFile2Req(0xFFFFFFFF, handle));
  ASSERT_TRUE(ReadMsgFile2Reply(View(reply), &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "0123456789");
  reply = Ask(1, BuildMsgFile2Req(4, handle));  // at the end
  ASSERT_TRUE(ReadMsgFile2Reply(View(reply), &data));
  // A read at the end is still answered: the 64-byte header and four more bytes, without data.
  EXPECT_EQ(reply.size(), 68u);

  u64 value = 0;
  // Origin 2 counts from the end: 10 - 3 = 7, which leaves "789" for the read of 100 bytes below.
  reply = Ask(1, BuildMsgFile4Req(2, -3, handle));
  ASSERT_TRUE(ReadMsgFileValueReply(View(reply), 4, &value));
  EXPECT_EQ(value, 7u);
  reply = Ask(1, BuildMsgFileHandleReq(kNetCatFile, 8, handle));
  ASSERT_TRUE(ReadMsgFileValueReply(View(reply), 8, &value));
  EXPECT_EQ(value, 7u);
  reply = Ask(1, BuildMsgFile2Req(100, handle));
  ASSERT_TRUE(ReadMsgFile2Reply(View(reply), &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "789");
  EXPECT_TRUE(Ask(1, BuildMsgFileHandleReq(kNetCatFile, 5, handle)).empty());  // seek to begin: no answer
  // The read moved the position from 7 to 10, so a 0 here can only come from the unanswered seek.
  reply = Ask(1, BuildMsgFileHandleReq(kNetCatFile, 8, handle));
  ASSERT_TRUE(ReadMsgFileValueReply(View(reply), 8, &value));
  EXPECT_EQ(value, 0u);
  reply = Ask(1, BuildMsgFileHandleReq(kNetCatFile, 6, handle));
  ASSERT_TRUE(ReadMsgFileValueReply(View(reply), 6, &value));
  EXPECT_EQ(value, 10u);
  reply = Ask(1, BuildMsgFileHandleReq(kNetCatFile, 7, handle));
  ASSERT_TRUE(ReadMsgFileValueReply(View(reply), 7, &value));
  EXPECT_EQ(value, 10u);
  std::string_view text;
  reply = Ask(1, BuildMsgFileHandleReq(kNetCatFile, 11, handle));
  ASSERT_TRUE(ReadMsgFile11Reply(View(reply), &text));
  EXPECT_EQ(text, path);

  EXPECT_EQ(server_->file_management().CountOf(1), 1u);
  // A close has no answer, so the handle count going from 1 to 0 is the evidence that it worked.
  EXPECT_TRUE(Ask(1, BuildMsgFileHandleReq(kNetCatFile, 1, handle)).empty());
  EXPECT_EQ(server_->file_management().CountOf(1), 0u);
  EXPECT_TRUE(Ask(1, BuildMsgFile2Req(4, handle)).empty()) << "a closed handle is no handle";
}

TEST_F(FileHandlersTest, HandlesOfAnotherLinkAreNeverUsed) {
  const u32 handle = Open(1, Put("a.bin", "secret"));
  ASSERT_NE(handle, 0u);
  // Each of these requests is answered for the owning link; for link 2 they must end in silence,
  // not in an error reply.
  for (u8 code : {2, 6, 7, 8, 11}) {
    NetMsgPtr msg = code == 2 ? BuildMsgFile2Req(6, handle) : BuildMsgFileHandleReq(kNetCatFile, code, handle);
    EXPECT_TRUE(Ask(2, msg).empty()) << int(code);
  }
  EXPECT_TRUE(Ask(2, BuildMsgFile3Req(handle, std::vector<u8>(3, 'x'))).empty());
  EXPECT_TRUE(Ask(2, BuildMsgFileHandleReq(kNetCatFile, 1, handle)).empty());
  EXPECT_EQ(server_->file_management().CountOf(1), 1u) << "another link's close closes nothing";
  EXPECT_EQ(fixtures::ReadTextFile(rec_ + "a.bin"), "secret");
  // A download request that names the handle itself finds no file either.
  NetMsgPtr fetch = BuildMsgFile12Req(5, Win(rec_ + "a.bin"), 9, 0);
  // The path names a served file and link 2 is logged in, so the foreign handle written into the
  // request is what leaves the download with a single empty end piece.
  std::memcpy(fetch.get() + MsgFile12Req::kHandleOffset, &handle, 4);
  Receive(2, fetch);
  FileFetchPiece piece;
  const std::vector<u8> reply = Take();
  ASSERT_TRUE(ReadMsgFile12Reply(View(reply), &piece));
  EXPECT_TRUE(piece.end);
  EXPECT_TRUE(piece.data.empty());
}

TEST_F(FileHandlersTest, PathsOutsideTheRootsAreRefused) {
  fixtures::TempDir outside;
  outside.WriteFile("secret.txt", "secret");
  Put("in.txt", "x");
  // The text of a path through this link lies under the served root while its target does not, so
  // comparing path prefixes alone would let it pass.
  ASSERT_EQ(symlink(outside.path().c_str(), (rec_ + "link").c_str()), 0);
  const std::string served = Win(rec_);
  // Each path tries another way out: climbing with dots, the symbolic link, a full path elsewhere,
  // a network share, another drive, a relative path, and a zero byte in the text. If the last were
  // cut at that byte, it would name the existing in.txt.
  const std::string cases[] = {
      served + "..\\..\\..\\" + "outside.txt",
      served + "link\\secret.txt",
      Win(outside.Child("secret.txt")),
      "\\\\nohost\\share\\secret.txt",
      "Q:\\secret.txt",
      "relative\\in.txt",
      served + "in.txt" + std::string(1, '\0') + "x",
  };
  for (const std::string& path : cases) {
    // Every path goes through open, status, folder search and download. All four answer, each with
    // its own form of nothing: handle 0, an empty record, search 0, or one piece without data.
    EXPECT_EQ(Open(1, path), 0u) << path;
    FileStatusRecord status;
    ASSERT_TRUE(ReadMsgFile10Reply(View(Ask(1, BuildMsgFile10Req(path))), &status));
    EXPECT_EQ(status.size, 0u);
    EXPECT_EQ(status.full_path[0], 0) << path;
    // Starts at 1 so that the 0 has to come from the reply.
    u32 search = 1;
    ASSERT_TRUE(ReadMsgFindFile0Reply(View(Ask(1, BuildMsgFindFile0Req(path + "\\*"))), &search));
    EXPECT_EQ(search, 0u) << path;
    std::vector<std::vector<u8>> keep;
    const std::vector<FileFetchPiece> pieces = Download(1, path, 0, &keep);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(pieces[0].data.empty());
  }
  EXPECT_EQ(server_->file_management().Count(), 0u);
  // Inside the roots the same file opens.
  EXPECT_NE(Open(1, served + "in.txt"), 0u);
  // A setting that names other roots replaces the defaults.
  env_.WriteProgramFile("QenLan.ini", "[Security]\nFileRoots=" + Win(outside.path()) + "\n");
  // The same running server obeys the rewritten setting at the next open, without a restart.
  EXPECT_NE(Open(1, Win(outside.Child("secret.txt"))), 0u);
  EXPECT_EQ(Open(1, served + "in.txt"), 0u);
}

TEST_F(FileHandlersTest, WritesTakeNoMoreThanTheMessageAndCanBeSwitchedOff) {
  // Puts the rec folder in place, so that the remote create below has a folder to work in.
  Put("keep", "");
  const std::string path = Win(rec_ + "new.bin");
  const u32 handle = Open(1, path, QD_File::modeCreate | QD_File::modeWrite);
  ASSERT_NE(handle, 0u);
  EXPECT_TRUE(Ask(1, BuildMsgFile3Req(handle, std::vector<u8>{'a', 'b', 'c'})).empty());
  // A length past the message is refused whole.
  NetMsgPtr lying = BuildMsgFile3Req(handle, std::vector<u8>{'d', 'e'});
  const u32 too_long = 4000;
  // The data length is the field right behind the 64-byte header; it now claims 4000 bytes where
  // two follow.
  std::memcpy(lying.get() + 64, &too_long, 4);
  EXPECT_TRUE(Ask(1, lying).empty());
  u64 length = 0;
  ASSERT_TRUE(ReadMsgFileValueReply(View(Ask(1, BuildMsgFileHandleReq(kNetCatFile, 7, handle))), 7, &length));
  // Still the three bytes of the first write: the two bytes that did arrive with the false length
  // were not written either.
  EXPECT_EQ(length, 3u);
  Ask(1, BuildMsgFileHandleReq(kNetCatFile, 1, handle));
  EXPECT_EQ(fixtures::ReadTextFile(rec_ + "new.bin"), "abc");

  env_.WriteProgramFile("QenLan.ini", "[Security]\nAllowFileWrites=0\n");
  // modeCreate would empty the existing file, so the refusal has to come before the file is
  // touched; the content check below shows that it did.
  EXPECT_EQ(Open(1, path, QD_File::modeCreate | QD_File::modeWrite), 0u);
  EXPECT_EQ(Open(1, path, QD_File::modeReadWrite), 0u);
  EXPECT_NE(Open(1, path, QD_File::modeRead), 0u);
  EXPECT_EQ(fixtures::ReadTextFile(rec_ + "new.bin"), "abc") << "nothing truncated";
  // The status cannot be changed either.
  plat::FileStatus status;
  ASSERT_TRUE(QD_File::GetStatus(path.c_str(), status));
  FileStatusRecord record = ToStatusRecord(status);
  record.attribute |= 1;
  EXPECT_TRUE(Ask(1, BuildMsgFile9Req(record)).empty());
  // The attribute is read back from the file, since an empty answer alone does not tell whether
  // the change was made.
  EXPECT_EQ(QD_File::GetFileAttribute(path.c_str()) & 1u, 0u);
}

TEST_F(FileHandlersTest, TheProgramFolderIsServedReadOnlyByDefault) {
  // Its modules are loaded and its security settings read: a remote write there
  // could change what the server runs or allows.
  const std::string settings = Win(env_.WriteProgramFile("QenLan.ini", "[Security]\nKeyPoolSize=0\n"));
  // The default flags open the settings file, so the refusals below concern writing and not the
  // folder as such.
  EXPECT_NE(Open(1, settings), 0u) << "readable";
  EXPECT_EQ(Open(1, settings, QD_File::modeReadWrite), 0u);
  EXPECT_EQ(Open(1, Win(env_.native_program() + "new.so"), QD_File::modeCreate | QD_File::modeWrite), 0u);
  plat::FileStatus status;
  ASSERT_TRUE(QD_File::GetStatus(settings.c_str(), status));
  FileStatusRecord record = ToStatusRecord(status);
  record.attribute |= 1;
  EXPECT_TRUE(Ask(1, BuildMsgFile9Req(record)).empty());
  EXPECT_EQ(QD_File::GetFileAttribute(settings.c_str()) & 1u, 0u);
  Put("keep", "");
  EXPECT_NE(Open(1, Win(rec_ + "w.bin"), QD_File::modeCreate | QD_File::modeWrite), 0u) << "the recordings are not";
  // Named by the setting, it is writable like any root.
  env_.WriteProgramFile("QenLan.ini", "[Security]\nFileRoots=" + Win(env_.native_program()) + "\n");
  // Naming the folder in FileRoots lifts the read-only rule that applies to it as a default root.
  EXPECT_NE(Open(1, Win(env_.native_program() + "new.txt"), QD_File::modeCreate | QD_File::modeWrite), 0u);
}

TEST_F(FileHandlersTest, OpenAndStatusNeedALogin) {
  const std::string path = Put("a.bin", "x");
  NetMsgPtr open = BuildMsgFile0Req(0x8000, path);
  NetMsg view(open.get(), 76);
  // Calls the handler directly with 0 as its last argument. Link 1 is logged in, so the refusal
  // rests on that argument and not on the state of the link.
  EXPECT_EQ(server_->DoFileOpen(1, view, 0), kRequestDone);
  // Both start at 1, so the zeros must come from the reply: the request is answered even though it
  // is refused.
  u32 handle = 1;
  u64 length = 1;
  ASSERT_TRUE(ReadMsgFile0Reply(View(Take()), &handle, &length));
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(server_->file_management().Count(), 0u);
  NetMsgPtr status = BuildMsgFile10Req(path);
  NetMsg status_view(status.get(), reinterpret_cast<NetMsgHeader*>(status.get())->size);
  server_->DoFileGetStatus(1, status_view, 0);
  FileStatusRecord record;
  ASSERT_TRUE(ReadMsgFile10Reply(View(Take()), &record));
  EXPECT_EQ(record.full_path[0], 0);
  // The status of a file that is there, logged in.
  ASSERT_TRUE(ReadMsgFile10Reply(View(Ask(1, BuildMsgFile10Req(path))), &record));
  EXPECT_EQ(record.size, 1u);
  EXPECT_STRNE(record.full_path, "");
}

TEST_F(FileHandlersTest, DownloadsComeInPiecesAndCloseTheirFile) {
  const std::string data(12000, 'q');
  const std::string path = Put("big.bin", data);
  const struct {
    i64 start;
    // Pieces hold up to 5000 bytes: 12000 gives 5000, 5000 and 2000. From 7000 exactly 5000
    // remain, and that full piece carries the end mark itself with no empty one after it. Starting
    // at or past the end gives one empty piece.
    std::vector<size_t> sizes;
  } cases[] = {{0, {5000, 5000, 2000}}, {7000, {5000}}, {12000, {0}}, {50000, {0}}};
  for (const auto& c : cases) {
    std::vector<std::vector<u8>> keep;
    const std::vector<FileFetchPiece> pieces = Download(1, path, c.start, &keep);
    ASSERT_EQ(pieces.size(), c.sizes.size()) << c.start;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].data.size(), c.sizes[i]);
      EXPECT_EQ(pieces[i].end, i + 1 == pieces.size());
      EXPECT_EQ(pieces[i].path, path);
      EXPECT_EQ(pieces[i].cookie, 5u);
      EXPECT_EQ(pieces[i].callback, 9u);
    }
    EXPECT_EQ(server_->file_management().Count(), 0u) << "closed after the last piece";
  }
  std::vector<std::vector<u8>> keep;
  const std::vector<FileFetchPiece> missing = Download(1, Win(rec_ + "none.bin"), 0, &keep);
  // A missing file is also answered with one end piece that repeats the path, so the requester is
  // not left waiting.
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_TRUE(missing[0].end);
  EXPECT_EQ(missing[0].path, Win(rec_ + "none.bin"));
}

TEST_F(FileHandlersTest, AFileThatShrinksWhileReadEndsTheDownload) {
  // More than one pass of pieces: the file is cut short below the position
  // reached while the first pass's last piece is in flight.
  const std::string path = Put("shrink.bin", std::string(400000, 's'));
  Receive(1, BuildMsgFile12Req(5, path, 9, 0));
  // Sixteen parked pieces of 5000 bytes put the read position at 80000, far beyond the 3000 bytes
  // that the cut leaves.
  ASSERT_TRUE(transport_.WaitForPending(16));  // the first pass is out and parked
  ASSERT_EQ(truncate((rec_ + "shrink.bin").c_str(), 3000), 0);
  std::vector<std::vector<u8>> keep;
  keep.reserve(200);
  for (int i = 0; i < 100; ++i) {
    keep.push_back(Take());
    FileFetchPiece piece;
    ASSERT_TRUE(ReadMsgFile12Reply(View(keep.back()), &piece));
    if (piece.end) {
      EXPECT_TRUE(piece.data.empty());
      // The old length would take 400000 / 5000 = 80 pieces, so ending below 40 shows that the
      // shorter file was noticed.
      EXPECT_LT(i, 40) << "it ended at the cut, not at the old length";
      EXPECT_EQ(server_->file_management().Count(), 0u);
      return;
    }
  }
  FAIL() << "the download never ended";
}

TEST_F(FileHandlersTest, ACancelStopsTheDownloadWhateverTheLetterCase) {
  // 800000 bytes make 160 pieces, and no send is completed before the cancels, so the download
  // cannot finish by itself in the meantime.
  const std::string path = Put("Cancel.bin", std::string(800000, 'c'));
  Receive(1, BuildMsgFile12Req(5, path, 9, 0));
  ASSERT_TRUE(transport_.WaitForPending(1));
  std::string other_case = path;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& ch : other_case) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Another cookie and another link stop nothing.
  Receive(1, BuildMsgFile13Req(6, other_case));
  // The cookie is right but the link is wrong; the request before it had the right link and the
  // wrong cookie.
  Receive(2, BuildMsgFile13Req(5, other_case));
  ASSERT_TRUE(Drained());
  // The parked download still holds its file open, which shows that neither cancel matched.
  EXPECT_EQ(server_->file_management().Count(), 1u);
  Receive(1, BuildMsgFile13Req(5, other_case));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(server_->file_management().Count(), 0u);
  // The pieces in flight complete; no further pass follows.
  for (size_t n = transport_.PendingCount(); n > 0; --n) Take();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(transport_.PendingCount(), 0u);
}

TEST_F(FileHandlersTest, TheWebPlayerPackageIsTheOneFileServedBeforeLogin) {
  // Accepted without SetLogin, unlike the two links of the fixture.
  ASSERT_NE(server_->OnAccept(FakeTransport::kListen, 3, "10.0.0.1:4001"), nullptr);  // not logged in
  const std::string cab = "WebTemp/Cab/";
  env_.WriteProgramFile(cab + "Mediskop_8320.cab", std::string(8000, 'p'));
  const auto package = [&](u32 link) {
    std::vector<std::vector<u8>> keep;
    std::vector<PackagePiece> pieces;
    // The request is a header followed by zeros and names no file; which package is sent is
    // decided on the server.
    std::vector<u8> request(76, 0);
    const NetMsgHeader header(kNetCatFile, 17, 76, 0);
    std::memcpy(request.data(), &header, 64);
    server_->OnLinkReceive(link, request.data(), 76);
    for (int i = 0; i < 10; ++i) {
      keep.push_back(Take());
      PackagePiece piece;
      if (!ReadMsgFile17Reply(View(keep.back()), &piece)) break;
      pieces.push_back(piece);
      if (piece.end) break;
    }
    // Moving the outer vector hands over the replies with their buffers in place, so the views in
    // the pieces still point at live bytes.
    return std::make_pair(std::move(pieces), std::move(keep));  // the views stay valid
  };
  auto [pieces, keep] = package(3);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_TRUE(pieces[0].end);
  EXPECT_EQ(pieces[0].data.size(), 8000u);
  EXPECT_EQ(pieces[0].length, 8000u);
  // The name sent differs from the one on disk: lower case, with exe in place of cab.
  EXPECT_EQ(pieces[0].name, "mediskop_8320.exe");
  EXPECT_EQ(server_->file_management().Count(), 0u);
  // Another file of the folder named by the setting; a name that leaves it is refused.
  env_.WriteProgramFile(cab + "Other.CAB", std::string(8001, 'o'));
  env_.WriteProgramFile(cab + "MediskopOCXChecker.txt", "[OCX1]\nEXECUTE=Other.CAB\n");
  auto [two, keep2] = package(3);
  // Package pieces hold 8000 bytes, not the 5000 of ordinary downloads, so 8001 bytes leave a
  // second piece with one byte at position 8000.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].position, 8000u);
  EXPECT_EQ(two[1].data.size(), 1u);
  EXPECT_EQ(two[0].name, "other.exe");
  // Two levels up from WebTemp/Cab is the program folder, so this would send out the settings
  // file. The refusal gives no piece at all, not even an empty end piece.
  env_.WriteProgramFile(cab + "MediskopOCXChecker.txt", "[OCX1]\nEXECUTE=..\\..\\QenLan.ini\n");
  auto [none, keep3] = package(3);
  EXPECT_TRUE(none.empty());
  // Every other file request of a link that has not logged in is dropped.
  EXPECT_TRUE(Ask(3, BuildMsgFile10Req(Put("a.bin", "x"))).empty());
}

TEST_F(FileHandlersTest, FolderEnumerationReportsDotsFoldersAndFiles) {
  Put("sub/inner.txt", "1");
  Put("b.txt", "22");
  const std::string folder = Win(rec_);
  u32 search = 0;
  ASSERT_TRUE(ReadMsgFindFile0Reply(View(Ask(1, BuildMsgFindFile0Req(folder + "*"))), &search));
  ASSERT_NE(search, 0u);
  // The refused request must not advance the search either: link 1 still receives the first dots
  // entry below.
  EXPECT_TRUE(Ask(2, BuildMsgFileHandleReq(kNetCatFindFile, 1, search)).empty()) << "not link 2's search";
  std::vector<std::pair<u8, std::string>> entries;
  for (int i = 0; i < 10; ++i) {
    const std::vector<u8> reply = Ask(1, BuildMsgFileHandleReq(kNetCatFindFile, 1, search));
    FindEntry entry;
    ASSERT_TRUE(ReadMsgFindFile1Reply(View(reply), &entry));
    // Stored before more is tested, because the reply with more at 0 carries the last entry
    // itself.
    entries.emplace_back(entry.kind, std::string(entry.name));
    if (entry.more == 0) break;
  }
  // Dots entries have no name, a file has its bare name and a folder its full path. The file
  // inside sub is absent because the search does not descend. The comparison also fixes the order.
  const std::vector<std::pair<u8, std::string>> expected = {
      {kFindEntryDots, ""}, {kFindEntryDots, ""}, {kFindEntryFile, "b.txt"}, {kFindEntryFolder, folder + "sub"}};
  EXPECT_EQ(entries, expected);
  Ask(1, BuildMsgFileHandleReq(kNetCatFindFile, 2, search));
  // Searches are counted in the same table as open files, so closing this one must bring the count
  // to zero.
  EXPECT_EQ(server_->file_management().Count(), 0u);
  u32 none = 1;
  ASSERT_TRUE(ReadMsgFindFile0Reply(View(Ask(1, BuildMsgFindFile0Req(folder + "*.none"))), &none));
  // A pattern without a match gives no search handle, so there is nothing to close.
  EXPECT_EQ(none, 0u);
}

TEST_F(FileHandlersTest, HandlesOfLinksThatWentAreClosedAtTheNextOpen) {
  ASSERT_NE(Open(2, Put("a.bin", "x")), 0u);
  server_->OnLinkClosed(2);
  // Waits until the record of link 2 is gone. Its file handle may outlive the record, as the next
  // open is what clears it, so the count is checked only after that.
  ASSERT_TRUE(WaitUntil([&] { return server_->RecordCount() == 1; }));
  ASSERT_NE(Open(1, Put("b.bin", "y")), 0u);
  EXPECT_EQ(server_->file_management().CountOf(2), 0u);
  EXPECT_EQ(server_->file_management().CountOf(1), 1u);
}

TEST_F(FileHandlersTest, HostileRequestsDoNoHarm) {
  // Random bodies behind valid headers of every file and folder-search request:
  // lengths, counts, handles and texts that lie. Nothing may read past a buffer
  // (the sanitizer build watches), nothing is written, and the server goes on.
  const std::string path = Put("target.bin", "untouched");
  // The fixed seed gives the same sequence of messages in each run, so a failure can be repeated.
  std::mt19937 random(15);
  const u8 codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18};
  for (int i = 0; i < 3000; ++i) {
    const bool find = i % 5 == 0;
    // Every fifth message is a folder search with code 0 to 2. For the others, sizeof(codes)
    // equals the number of entries because each is one byte.
    const u8 code = find ? static_cast<u8>(random() % 3) : codes[random() % sizeof(codes)];
    const FileMsgInfo* info = FindFileMsgInfo(find ? kNetCatFindFile : kNetCatFile, code);
    ASSERT_NE(info, nullptr);
    // Up to 79 random bytes follow the fixed part, as room for texts and data whose stated lengths
    // need not fit.
    const u32 size = info->fixed_size + static_cast<u32>(random() % 80);
    std::vector<u8> message(size);
    for (u8& byte : message) byte = static_cast<u8>(random());
    const NetMsgHeader header(find ? kNetCatFindFile : kNetCatFile, code, size, info->flag);
    // Written over the random bytes last, so that category, code, size and flag are valid and the
    // lies begin behind the header.
    std::memcpy(message.data(), &header, sizeof(header));
    if (i % 3 == 0 && size >= 72) std::memset(message.data() + 64, 0, 8);  // small lengths, handle 0
    server_->OnLinkReceive(1, message.data(), size);
    // Completing a send can start further pieces, so both conditions are checked again until
    // nothing is left; each message thus ends before the next is sent.
    while (!Drained() || transport_.PendingCount() > 0) {
      while (transport_.PendingCount() > 0) Take();
    }
  }
  EXPECT_EQ(fixtures::ReadTextFile(rec_ + "target.bin"), "untouched");
  EXPECT_NE(Open(1, path), 0u) << "the server still serves";
}

}  // namespace
