// The export through which the host hears of AVI repairs.
#define QDLQL_BUILDING_LIBRARY 1
#include "QDLQLNetAvi.h"
#include "media/qd_net_avi_file.h"

extern "C" QDLQL_API void QenLQSvr_SetAviRepairNotice(QdAviRepairNotice notice) { SetAviRepairNotice(notice); }
