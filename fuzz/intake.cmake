# intake/: the share resolvers' address cuts and UnescapeText on arbitrary answers.
brisklet_fuzz(share_answer SOURCES share_answer_fuzz.cpp DEPS brisklet_share_core)
