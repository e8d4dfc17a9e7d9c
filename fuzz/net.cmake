# net/: the cookie merge, header-name normalisation and Set-Cookie scanning on arbitrary text.
brisklet_fuzz(net_cookie_header SOURCES net_cookie_header_fuzz.cpp DEPS brisklet_net)
# net/: what is read out of a server's headers and page heads (Set-Cookie with bare CR and LF,
# header names, the meta charset).
brisklet_fuzz(net_response_scan SOURCES net_response_scan_fuzz.cpp DEPS brisklet_net)
