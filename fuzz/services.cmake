# services/ and server/: the announcement file, the QR service's JSON replies and page, and the
# maker's server reading requests (forms, multipart bodies, ids).
brisklet_fuzz(announcement_file SOURCES announcement_file_fuzz.cpp DEPS brisklet_services)
brisklet_fuzz(qr_replies SOURCES qr_replies_fuzz.cpp DEPS brisklet_services)
brisklet_fuzz(server_request SOURCES server_request_fuzz.cpp DEPS brisklet_server)
