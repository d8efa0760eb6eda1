// The request table as data: one list of the requests this server serves, from
// which the 7 x 21 table is built once per process, and the list of requests a
// link may send before it has logged in.
#include "server/request_table.h"

#include <array>

#include "protocol/avi_format.h"
#include "protocol/db_format.h"
#include "protocol/file_format.h"
#include "protocol/session_format.h"
#include "protocol/wave_format.h"
#include "protocol/mdb_format.h"
#include "server/qd_server.h"

namespace {

struct RequestRow {
  u8 category;
  u8 code;
  RequestHandler handler;
  u32 fixed_size;
  u32 max_size;  // kAnyRequestSize: up to the transport's cap
  const char* name;
};

// Every request with a handler. A pair that is not listed is an empty entry: its
// requests are finished at once without a reply.
constexpr RequestRow kRequests[] = {
    {kNetCatSession, 0, &QDServer::OnCodecVersion, MsgSession0Req::kFixedSize,
     MsgSession0Req::kFixedSize + kCodecTableWireSize, "OnCodecVersion"},
    {kNetCatSession, 3, &QDServer::OnKeyExchange, MsgSession3Req::kFixedSize, MsgSession3Req::kFixedSize,
     "OnKeyExchange"},
    {kNetCatSession, 4, &QDServer::OnLogin, MsgSession4Req::kFixedSize,
     MsgSession4Req::kFixedSize + kSessionMaxCredentialBytes, "OnLogin"},
    {kNetCatSession, 13, &QDServer::OnNvrLogin, MsgSession13Req::kFixedSize,
     MsgSession13Req::kFixedSize + kSessionMaxNvrCredentialBytes, "OnNvrLogin"},
    {kNetCatSession, 14, &QDServer::OnNvrRelease, MsgSession14Req::kFixedSize, MsgSession14Req::kFixedSize,
     "OnNvrRelease"},
    // Event databases: opens, close, a day's events, lookups, storage queries.
    {kNetCatDb, 0, &QDServer::OnDbOpen, MsgDB0Req::kFixedSize, MsgDB0Req::kFixedSize, "OnDbOpen"},
    {kNetCatDb, 1, &QDServer::OnDbRelease, MsgDB1Req::kFixedSize, MsgDB1Req::kFixedSize, "OnDbRelease"},
    {kNetCatDb, 2, &QDServer::OnDbQueryRecords, MsgDB2Req::kFixedSize, MsgDB2Req::kFixedSize, "OnDbQueryRecords"},
    {kNetCatDb, 8, &QDServer::OnDbFindItem, MsgDB8Req::kFixedSize, MsgDB8Req::kFixedSize, "OnDbFindItem"},
    {kNetCatDb, 9, &QDServer::OnDbGetItems, MsgDB9Req::kFixedSize, MsgDB9Req::kFixedSize, "OnDbGetItems"},
    {kNetCatDb, 10, &QDServer::OnDbHasActiveRecords, MsgDB10Req::kFixedSize, MsgDB10Req::kFixedSize, "OnDbHasActiveRecords"},
    {kNetCatDb, 11, &QDServer::OnDbGetDates, MsgDB11Req::kFixedSize, MsgDB11Req::kFixedSize, "OnDbGetDates"},
    {kNetCatDb, 12, &QDServer::OnDbGetItemsInRange, MsgDB12Req::kFixedSize, MsgDB12Req::kFixedSize, "OnDbGetItemsInRange"},
    {kNetCatDb, 15, &QDServer::OnDbNvrQuery, MsgDB15Req::kFixedSize, MsgDB15Req::kFixedSize, "OnDbNvrQuery"},
    {kNetCatDb, 16, &QDServer::OnDbNvrQuery2, MsgDB16Req::kFixedSize, MsgDB16Req::kFixedSize, "OnDbNvrQuery2"},
    {kNetCatDb, 17, &QDServer::OnDbOpen2, MsgDB17Req::kFixedSize, MsgDB17Req::kWithTimeSize, "OnDbOpen2"},
    {kNetCatDb, 19, &QDServer::OnDbStorageAddresses, MsgDB19Req::kFixedSize, MsgDB19Req::kFixedSize, "OnDbStorageAddresses"},
    {kNetCatDb, 20, &QDServer::OnDbFindMedia, MsgDB20Req::kFixedSize, MsgDB20Req::kFixedSize, "OnDbFindMedia"},
    // Event databases: deletions and state changes.
    {kNetCatDb, 3, &QDServer::OnDbRemoveUpTo, MsgDB3Req::kFixedSize, MsgDB3Req::kFixedSize, "OnDbRemoveUpTo"},
    {kNetCatDb, 4, &QDServer::OnDbRemoveItems, MsgDB4Req::kFixedSize, MsgDB4Req::kFixedSize + 14 * kDbMaxWireCount, "OnDbRemoveItems"},
    {kNetCatDb, 5, &QDServer::OnDbUpdateItems, MsgDB5Req::kFixedSize, MsgDB5Req::kFixedSize + MsgDB5Req::kRangeBytes, "OnDbUpdateItems"},
    {kNetCatDb, 6, &QDServer::OnDbSetDayState, MsgDB6Req::kFixedSize, MsgDB6Req::kFixedSize, "OnDbSetDayState"},
    {kNetCatDb, 7, &QDServer::OnDbSetItemsState, MsgDB7Req::kFixedSize, MsgDB7Req::kFixedSize + 14 * kDbMaxWireCount, "OnDbSetItemsState"},
    {kNetCatDb, 13, &QDServer::OnDbSetItemsState2, MsgDB13Req::kFixedSize, MsgDB13Req::kFixedSize + 14 * kDbMaxWireCount, "OnDbSetItemsState2"},
    {kNetCatDb, 14, &QDServer::OnDbUpdateItems2, MsgDB14Req::kFixedSize, MsgDB14Req::kFixedSize + MsgDB14Req::kRangeBytes, "OnDbUpdateItems2"},
    {kNetCatDb, 18, &QDServer::OnDbRemoveItems2, MsgDB18Req::kFixedSize, MsgDB18Req::kFixedSize + 15 * kDbMaxWireCount, "OnDbRemoveItems2"},
    {kNetCatMdb, 0, &QDServer::OnMdbOpen, MsgMDB0Req::kFixedSize, MsgMDB0Req::kFixedSize, "OnMdbOpen"},
    {kNetCatMdb, 1, &QDServer::OnMdbClose, MsgMDB1Req::kFixedSize, kAnyRequestSize, "OnMdbClose"},
    {kNetCatMdb, 2, &QDServer::OnMdbQuery, MsgMDB2Req::kFixedSize, kAnyRequestSize, "OnMdbQueryMonitor"},
    {kNetCatMdb, 3, &QDServer::OnMdbQuery, MsgMDB2Req::kFixedSize, kAnyRequestSize, "OnMdbQuerySystem"},
    {kNetCatMdb, 4, &QDServer::OnMdbQuery, MsgMDB4Req::kFixedSize, kAnyRequestSize, "OnMdbQueryCounter"},
    {kNetCatMdb, 6, &QDServer::OnMdbQuery, MsgMDB6Req::kFixedSize, kAnyRequestSize, "OnMdbQueryPos"},
    {kNetCatMdb, 7, &QDServer::OnMdbControl, MsgMDB7Req::kFixedSize, kAnyRequestSize, "OnMdb7"},
    {kNetCatMdb, 8, &QDServer::OnMdbControl, MsgMDB7Req::kFixedSize, kAnyRequestSize, "OnMdb8"},
    {kNetCatMdb, 9, &QDServer::OnMdbControl, MsgMDB7Req::kFixedSize, kAnyRequestSize, "OnMdb9"},
    // Files and folder searches: every path is confined to FileRoots.
    {kNetCatFile, 0, &QDServer::OnFileOpen, MsgFile0Req::kFixedSize, kAnyRequestSize, "OnFileOpen"},
    {kNetCatFile, 1, &QDServer::OnFileClose, MsgFileHandleReq::kFixedSize, kAnyRequestSize, "OnFileClose"},
    {kNetCatFile, 2, &QDServer::OnFileRead, MsgFile2Req::kFixedSize, kAnyRequestSize, "OnFileRead"},
    {kNetCatFile, 3, &QDServer::OnFileWrite, MsgFile3Req::kFixedSize, kAnyRequestSize, "OnFileWrite"},
    {kNetCatFile, 4, &QDServer::OnFileSeek, MsgFile4Req::kFixedSize, kAnyRequestSize, "OnFileSeek"},
    {kNetCatFile, 5, &QDServer::OnFileSeekToBegin, MsgFileHandleReq::kFixedSize, kAnyRequestSize, "OnFileSeekToBegin"},
    {kNetCatFile, 6, &QDServer::OnFileSeekToEnd, MsgFileHandleReq::kFixedSize, kAnyRequestSize, "OnFileSeekToEnd"},
    {kNetCatFile, 7, &QDServer::OnFileGetLength, MsgFileHandleReq::kFixedSize, kAnyRequestSize, "OnFileGetLength"},
    {kNetCatFile, 8, &QDServer::OnFileGetPosition, MsgFileHandleReq::kFixedSize, kAnyRequestSize, "OnFileGetPosition"},
    {kNetCatFile, 9, &QDServer::OnFileSetStatus, MsgFile9Req::kFixedSize, kAnyRequestSize, "OnFileSetStatus"},
    {kNetCatFile, 10, &QDServer::OnFileGetStatus, MsgFile10Req::kFixedSize, kAnyRequestSize, "OnFileGetStatus"},
    {kNetCatFile, 11, &QDServer::OnFileGetFilePath, MsgFileHandleReq::kFixedSize, kAnyRequestSize, "OnFileGetFilePath"},
    {kNetCatFile, 12, &QDServer::OnFileStreamOpen, MsgFile12Req::kFixedSize, kAnyRequestSize, "OnFileStreamOpen"},
    {kNetCatFile, 13, &QDServer::OnFileStreamClose, MsgFile13Req::kFixedSize, kAnyRequestSize, "OnFileStreamClose"},
    // Object-index snapshots and files of a camera.
    {kNetCatFile, 14, &QDServer::OnObjIdxOpen, MsgFile14Req::kFixedSize, kAnyRequestSize, "OnObjIdxOpen"},
    {kNetCatFile, 15, &QDServer::OnObjIdxClose, MsgFile15Req::kFixedSize, kAnyRequestSize, "OnObjIdxClose"},
    {kNetCatFile, 18, &QDServer::OnObjIdxList, MsgFile18Req::kFixedSize, kAnyRequestSize, "OnObjIdxList"},
    {kNetCatFile, 17, &QDServer::OnWebPlayerPackage, MsgFile17Req::kFixedSize, kAnyRequestSize, "OnWebPlayerPackage"},
    {kNetCatFindFile, 0, &QDServer::OnFindFirst, MsgFindFile0Req::kFixedSize, kAnyRequestSize, "OnFindFirst"},
    {kNetCatFindFile, 1, &QDServer::OnFindNext, MsgFileHandleReq::kFixedSize, kAnyRequestSize, "OnFindNext"},
    {kNetCatFindFile, 2, &QDServer::OnFindClose, MsgFileHandleReq::kFixedSize, kAnyRequestSize, "OnFindClose"},
    // Session facts, file lists and log records. Longest: the fixed part and the
    // longest texts and camera lists the readers take.
    {kNetCatSession, 1, &QDServer::OnCameraName, MsgSession1Req::kFixedSize, MsgSession1Req::kFixedSize, "OnCameraName"},
    {kNetCatSession, 2, &QDServer::OnPathExists, MsgSession2Req::kFixedSize, MsgSession2Req::kFixedSize + 0xFFFF, "OnPathExists"},
    {kNetCatSession, 5, &QDServer::OnObjIdxFileList, MsgSession5Req::kFixedSize, MsgSession5Req::kFixedSize, "OnObjIdxFileList"},
    {kNetCatSession, 6, &QDServer::OnLogFileList, MsgSession6Req::kFixedSize, MsgSession6Req::kFixedSize, "OnLogFileList"},
    {kNetCatSession, 8, &QDServer::OnAddBackupRecord, MsgSession8Req::kFixedSize, MsgSession8Req::kFixedSize + kSessionMaxPathText, "OnAddBackupRecord"},
    {kNetCatSession, 9, &QDServer::OnAddDeleteRecord, MsgSession9Req::kFixedSize, MsgSession9Req::kFixedSize, "OnAddDeleteRecord"},
    {kNetCatSession, 10, &QDServer::OnAddMergeRecord, MsgSession10Req::kFixedSize, MsgSession10Req::kFixedSize + kSessionMaxPathText, "OnAddMergeRecord"},
    {kNetCatSession, 11, &QDServer::OnCameraList, MsgSession11Req::kFixedSize, MsgSession11Req::kFixedSize, "OnCameraList"},
    {kNetCatSession, 12, &QDServer::OnServerTime, MsgSession12Req::kFixedSize, MsgSession12Req::kFixedSize, "OnServerTime"},
    {kNetCatSession, 15, &QDServer::OnAddBackupRecord2, MsgSession15Req::kFixedSize, MsgSession15Req::kFixedSize + 2 * kSessionMaxCameras + kSessionMaxPathText, "OnAddBackupRecord2"},
    {kNetCatSession, 16, &QDServer::OnAddDeleteRecord2, MsgSession16Req::kFixedSize, MsgSession16Req::kFixedSize + 2 * kSessionMaxCameras, "OnAddDeleteRecord2"},
    {kNetCatSession, 17, &QDServer::OnAddMergeRecord2, MsgSession17Req::kFixedSize, MsgSession17Req::kFixedSize + 2 * kSessionMaxCameras + kSessionMaxPathText, "OnAddMergeRecord2"},
    {kNetCatSession, 18, &QDServer::OnIsDstFallBackHour, MsgSession18Req::kFixedSize, MsgSession18Req::kFixedSize, "OnIsDstFallBackHour"},
    {kNetCatSession, 19, &QDServer::OnBookmarkList, MsgSession19Req::kFixedSize, MsgSession19Req::kFixedSize, "OnBookmarkList"},
    // Recorded audio: the opens carry a path behind their fixed part.
    {kNetCatWave, 0, &QDServer::OnWaveOpen, MsgWave0Req::kFixedSize, MsgWave0Req::kFixedSize + 0xFFFF, "OnWaveOpen"},
    {kNetCatWave, 1, &QDServer::OnWaveClose, MsgWave1Req::kFixedSize, MsgWave1Req::kFixedSize, "OnWaveClose"},
    {kNetCatWave, 2, &QDServer::OnWaveRead, MsgWave2Req::kFixedSize, MsgWave2Req::kFixedSize, "OnWaveRead"},
    {kNetCatWave, 3, &QDServer::OnWaveGetRawData, MsgWave3Req::kFixedSize, MsgWave3Req::kFixedSize,
     "OnWaveGetRawData"},
    {kNetCatWave, 4, &QDServer::OnWaveStream, MsgWave4Req::kFixedSize, MsgWave4Req::kFixedSize, "OnWaveStream"},
    {kNetCatWave, 5, &QDServer::OnWaveGetState, MsgWave5Req::kFixedSize, MsgWave5Req::kFixedSize, "OnWaveGetState"},
    {kNetCatWave, 6, &QDServer::OnWaveOpen2, MsgWave6Req::kFixedSize, MsgWave6Req::kFixedSize + 0xFFFF,
     "OnWaveOpen2"},
    {kNetCatWave, 10, &QDServer::OnWaveOpen3, MsgWave10Req::kFixedSize, MsgWave10Req::kFixedSize + 0xFFFF,
     "OnWaveOpen3"},
    // Recorded video (category 0).
    {kNetCatAvi, 0, &QDServer::OnAviOpen, MsgAvi0Req::kFixedSize, kAnyRequestSize, "OnAviOpen"},
    {kNetCatAvi, 1, &QDServer::OnAviClose, MsgAvi1Req::kFixedSize, kAnyRequestSize, "OnAviClose"},
    {kNetCatAvi, 2, &QDServer::OnAviRead, MsgAvi2Req::kFixedSize, kAnyRequestSize, "OnAviRead"},
    {kNetCatAvi, 3, &QDServer::OnAviRequestFrames, MsgAvi3Req::kFixedSize, MsgAvi3Req::kFixedSize + 2 * kAviMaxFrameList, "OnAviRequestFrames"},
    {kNetCatAvi, 4, &QDServer::OnAviGetFrameTime, MsgAvi4Req::kFixedSize, kAnyRequestSize, "OnAviGetFrameTime"},
    {kNetCatAvi, 5, &QDServer::OnAviFindFrameByTime, MsgAvi5Req::kFixedSize, kAnyRequestSize, "OnAviFindFrameByTime"},
    {kNetCatAvi, 6, &QDServer::OnAviCancelFrames, MsgAvi6Req::kFixedSize, kAnyRequestSize, "OnAviCancelFrames"},
    {kNetCatAvi, 7, &QDServer::OnAviPlay, MsgAvi7Req::kFixedSize, kAnyRequestSize, "OnAviPlay"},
    {kNetCatAvi, 8, &QDServer::OnAviOpen2, MsgAvi8Req::kFixedSize, kAnyRequestSize, "OnAviOpen2"},
    {kNetCatAvi, 9, &QDServer::OnAviStopPlay, MsgAvi9Req::kFixedSize, kAnyRequestSize, "OnAviStopPlay"},
    {kNetCatAvi, 10, &QDServer::OnAviChangePlay, MsgAvi10Req::kFixedSize, kAnyRequestSize, "OnAviChangePlay"},
    {kNetCatAvi, 11, &QDServer::OnAviRequestFrames11, MsgAvi11Req::kFixedSize, MsgAvi11Req::kFixedSize + 2 * kAviMaxFrameList, "OnAviRequestFrames11"},
    {kNetCatAvi, 12, &QDServer::OnAviWatermarkCheck, MsgAvi12Req::kFixedSize, kAnyRequestSize, "OnAviWatermarkCheck"},
    {kNetCatAvi, 13, &QDServer::OnAviFileInfo, MsgAvi13Req::kFixedSize, kAnyRequestSize, "OnAviFileInfo"},
    {kNetCatAvi, 14, &QDServer::OnAviSeekPlay, MsgAvi14Req::kFixedSize, kAnyRequestSize, "OnAviSeekPlay"},
    {kNetCatAvi, 15, &QDServer::OnAviFrameTexts, MsgAvi15Req::kFixedSize, kAnyRequestSize, "OnAviFrameTexts"},
    {kNetCatAvi, 16, &QDServer::OnAviRequestFramesEx, MsgAvi16Req::kFixedSize, MsgAvi16Req::kFixedSize + 2 * kAviMaxFrameList, "OnAviRequestFramesEx"},
    {kNetCatAvi, 17, &QDServer::OnAviPlayEx, MsgAvi17Req::kFixedSize, kAnyRequestSize, "OnAviPlayEx"},
    {kNetCatAvi, 18, &QDServer::OnAviOpen3, MsgAvi18Req::kFixedSize, kAnyRequestSize, "OnAviOpen3"},
};

struct PreLoginRow {
  u8 category;
  u8 code;
  bool storage_only;
};

// What logging in needs; everything else waits for a logged-in link.
constexpr PreLoginRow kBeforeLogin[] = {
    {kNetCatSession, 0, false},   // codec handshake
    {kNetCatSession, 3, false},   // key exchange
    {kNetCatSession, 4, false},   // login
    {kNetCatSession, 7, false},   // keep-alive (never queued)
    {kNetCatSession, 12, false},  // server time
    {kNetCatSession, 13, true},   // storage login: storage-mode servers only
    {kNetCatSession, 14, false},  // leave notice
    {kNetCatSession, 18, false},  // daylight-saving test
    {kNetCatFile, 17, false},     // web player package
};

const std::array<RequestEntry, RequestTable::kSize>& Table() {
  static const std::array<RequestEntry, RequestTable::kSize> table = [] {
    std::array<RequestEntry, RequestTable::kSize> built{};
    for (const RequestRow& row : kRequests) {
      RequestEntry& entry = built[RequestTable::IndexOf(row.category, row.code)];
      entry.handler = row.handler;
      entry.fixed_size = row.fixed_size;
      entry.max_size = row.max_size;
      entry.name = row.name;
    }
    return built;
  }();
  return table;
}

}  // namespace

const RequestEntry& RequestTable::At(u8 category, u8 code) {
  static const RequestEntry kEmpty{};
  const u32 index = IndexOf(category, code);
  return index < kSize ? Table()[index] : kEmpty;
}

bool RequestTable::AllowedBeforeLogin(u8 category, u8 code, bool storage_mode) {
  for (const PreLoginRow& row : kBeforeLogin) {
    if (row.category == category && row.code == code) return !row.storage_only || storage_mode;
  }
  return false;
}
