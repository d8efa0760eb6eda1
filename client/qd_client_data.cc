// QDClientData: makes, connects and logs in one QDClient; the texts of the
// login statuses.
#include "client/qd_client_data.h"

#include <new>
#include <utility>

#include "client/qd_client.h"

const char* LoginStatusTextKey(i32 status) {
  switch (status) {
    case kLoginOk: return "";
    case kLoginConnectFailed: return "IDS_CONNECT_FAIL";
    case kLoginRefused: return "IDS_AUTHORITY_FAIL";
    case kLoginUserLimit: return "IDS_OVERFLOW_MAX_USER";
    case kLoginVersionTooOld: return "IDS_VERSION_TOO_OLD";
    case kLoginCodecMissing: return "IDS_INSTALL_CODEC_FIRST";
    default: return "IDS_AUTHORITY_FAIL";
  }
}

const char* LoginStatusMessage(i32 status) {
  switch (status) {
    case kLoginOk: return "logged in";
    case kLoginConnectFailed: return "cannot connect to the server";
    case kLoginRefused: return "the server refused the login";
    case kLoginUserLimit: return "the server has too many users";
    case kLoginVersionTooOld: return "the server's version is too old";
    case kLoginCodecMissing: return "logged in, but the server records with codecs not installed here";
    default: return "the server refused the login";
  }
}

i32 NormalizeLocalLoginStatus(i32 status) {
  return status >= kLoginOk && status <= kLoginVersionTooOld ? status : kLoginRefused;
}

QDClientData::QDClientData(const QDClientParams& params) { Make(params, QDClientOptions()); }

QDClientData::QDClientData(const QDClientParams& params, const QDClientOptions& options) {
  Make(params, options);
}

QDClientData::QDClientData(QDClientData&& other) noexcept { *this = std::move(other); }

QDClientData& QDClientData::operator=(QDClientData&& other) noexcept {
  if (this == &other) return *this;
  status_ = other.status_;
  connected_ = other.connected_;
  client_ = other.client_;
  note_ = std::move(other.note_);
  other.status_ = kLoginConnectFailed;
  other.connected_ = 0;
  other.client_ = nullptr;
  other.note_.clear();
  return *this;
}

void QDClientData::Make(const QDClientParams& params, const QDClientOptions& options) {
  status_ = kLoginConnectFailed;
  connected_ = 0;
  client_ = new (std::nothrow) QDClient(params, options);
  if (client_ == nullptr) {
    note_ = "out of memory";
    return;
  }
  if (client_->Connect()) {
    status_ = client_->Login();
    if (status_ == kLoginOk || status_ == kLoginCodecMissing) {
      connected_ = 1;
      if (!client_->HasNoMissingCodecs()) status_ = kLoginCodecMissing;
      return;
    }
  }
  note_ = client_->note();
  if (note_.empty()) note_ = LoginStatusMessage(status_);
  delete client_;
  client_ = nullptr;
}

void QDClientData::DeleteClient() {
  delete client_;
  client_ = nullptr;
  connected_ = 0;
}
