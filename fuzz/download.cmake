# download/: the file-name rules (Content-Disposition, addresses, confinement) on arbitrary text.
brisklet_fuzz(download_file_name SOURCES download_file_name_fuzz.cpp DEPS brisklet_download_core)
