# download/: the file-name rules (Content-Disposition, addresses, confinement) on arbitrary text.
brisklet_fuzz(download_file_name SOURCES download_file_name_fuzz.cpp DEPS brisklet_download_core)
# The control record's reader, the one file a job reads back from disk.
brisklet_fuzz(download_control_record SOURCES download_control_record_fuzz.cpp DEPS brisklet_download)
# The numbers a job reads from replies: Retry-After (delta or date) and Content-Range.
brisklet_fuzz(download_reply_headers SOURCES download_reply_headers_fuzz.cpp DEPS brisklet_download)
