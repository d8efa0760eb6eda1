// QD_MDBInfo: the query object over one reader of the log-database module. It
// finds the database folder, turns query parameters into the reader's query
// block and filter records, and turns each result array the reader delivers into
// list or time-line calls of the result interface.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "companions/QenMDB/QenMDB.h"
#include "core/qd_time.h"
#include "media/mdb_filters.h"
#include "media/mdb_params.h"

class IQCallBack;

// Made by the open command, deleted by the close command (the destructor stops
// the query and releases the reader, after which no result arrives). The result
// interface must outlive the object.
class QD_MDBInfo : public ITextOutCallBack {
 public:
  QD_MDBInfo() = default;
  ~QD_MDBInfo() override;
  QD_MDBInfo(const QD_MDBInfo&) = delete;
  QD_MDBInfo& operator=(const QD_MDBInfo&) = delete;

  // Releases any reader, makes a new one and registers with it: 1 or 0.
  BOOL CreateReader(const MdbOpenParams* params);
  // Stops and releases the reader; returns once its thread has ended.
  void ReleaseReader();
  // 1 when the reader accepted the query, else 0.
  BOOL QueryPos(const MdbPosQueryParams* params);
  BOOL QueryLogin(const MdbLoginQueryParams* params);
  BOOL QueryCounter(const MdbCounterQueryParams* params);
  BOOL QuerySystem(const MdbQueryParams* params);
  BOOL QueryMonitor(const MdbQueryParams* params);
  // Sets the reader's folder: the program folder when asked, else [MDB]
  // "Location" of "QenMulti.ini" in the Windows folder; its "Database\" subfolder
  // instead when that holds a "*.mdb" file.
  BOOL GetDatabaseFolder(u32 use_program_folder);
  static BOOL ListMdbFiles(const char* folder);
  BOOL StopQuery();
  BOOL SendControl1002();
  BOOL SendControl1003();

  u32 GetClientCallback() const { return client_callback_; }
  // True from the start of a stop or release until it has returned: a result
  // interface that waits for a lock of its own gives up then (the stop waits
  // for the delivery in flight).
  bool stopping() const { return stopping_.load() != 0; }
  // The object whose results the calling thread is delivering now, else null.
  static QD_MDBInfo* Delivering();
  u32 user_value() const { return user_value_; }
  // The handle the answers carry: the object locally, a 32-bit registry token on a server.
  void set_handle(uintptr_t handle) { handle_ = handle; }
  uintptr_t handle() const { return handle_; }

  // Builders (public for tests): the query block and filter records of a query.
  static void BuildMonitorQuery(const MdbQueryParams& p, mdb::MdbQueryInfo* q);
  static void BuildSystemQuery(const MdbQueryParams& p, mdb::MdbQueryInfo* q);
  static void BuildCounterQuery(const MdbCounterQueryParams& p, mdb::MdbQueryInfo* q);
  static void BuildLoginQuery(const MdbLoginQueryParams& p, mdb::MdbQueryInfo* q);
  static void BuildPosQuery(const MdbPosQueryParams& p, mdb::MdbQueryInfo* q);

  // Result arrays from the reader's thread.
  void OnTextOut(u32 record_type, u32 length, const u8* buffer, u32 user_value, u32, u32) override;

 private:
  BOOL SendQuery(const MdbQueryHead& head, const mdb::MdbQueryInfo& q, u32 spare, u32 pos_value,
                 const QD_Time& reference, u32 id_count, const u32* ids);
  QD_Time Reference();

  void OnMonitorList(const mdb::RecordArray<mdb::MonitorRecord>& a, u32 user);
  void OnMonitorSummary(const mdb::RecordArray<mdb::MonitorRecord>& a, u32 user);
  void OnSystemList(const mdb::RecordArray<mdb::SystemRecord>& a, u32 user);
  void OnSystemSummary(const mdb::RecordArray<mdb::SystemRecord>& a, u32 user);
  void OnCounterList(const mdb::RecordArray<mdb::CounterRecord>& a, u32 user);
  void OnCounterSummary(const mdb::RecordArray<mdb::CounterRecord>& a, u32 user);
  void OnPosList(const mdb::RecordArray<mdb::PosRecord>& a, u32 user);
  void OnPosSummary(const mdb::RecordArray<mdb::PosRecord>& a, u32 user);

  // Set at creation, before the reader can call back; read-only afterwards.
  u32 user_value_ = 0;
  u32 client_callback_ = 0;
  IQCallBack* result_ = nullptr;
  CQenMdbReader* reader_ = nullptr;  // owned; released by ReleaseReader
  uintptr_t handle_ = 0;
  std::atomic<u32> stopping_{0};  // nesting count of stops and releases running

  std::mutex mu_;  // guards the fields below
  u32 mode_ = 0;
  u32 spare_ = 0;
  u32 pos_value_ = 0;
  QD_Time reference_;
  std::vector<u32> ids_;
};
