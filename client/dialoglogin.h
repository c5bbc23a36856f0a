// Stand-in for the login dialog: only the two rights the table sync reads.
#pragma once

class DialogLogin {
public:
    bool isAdmin() const { return admin_; }
    bool isDebugMode() const { return debug_; }
    void setAdmin(bool admin) { admin_ = admin; }
    void setDebugMode(bool debug) { debug_ = debug; }

private:
    bool admin_ = false;
    bool debug_ = false;
};
