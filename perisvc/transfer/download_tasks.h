#pragma once
// DEV290010 file downloads: a page has perisvc fetch a device package from a
// server listed in iplist.json, check its MD5 and unpack it under
// DownloadFile/<brand> beside the program, then polls for the progress.

class JsonValue;

// FunctionCode "DownLoad": starts (or finds) the download task for
// RequestFileURL and answers its task id.
void StartDownloadTask(JsonValue& request);

// FunctionCode "CheckProc": answers the state and progress of RequestTaskId.
void QueryDownloadProgress(JsonValue& request);
