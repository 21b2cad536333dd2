// Keeps the application library non-empty while app/ holds only main.cc.
