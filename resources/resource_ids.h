#pragma once

// Resource, command and control identifiers of Tolva. The numbers are the ones the menus,
// accelerators and dialog templates carry, so handlers and tests can find items by them.

// Resources.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDR_MAINFRAME = 128;  // main menu, accelerators, icon, document string
inline constexpr int IDB_COMPUTER = 132;
inline constexpr int IDB_NETWORK = 133;
inline constexpr int IDD_ENTRY = 133;
inline constexpr int IDR_POPUP = 134;
inline constexpr int IDD_SETTINGS = 135;
inline constexpr int IDB_NETWORK_PURPLE = 136;

// Commands of our own.
inline constexpr int ID_DDNS_NEW = 32771;
inline constexpr int ID_DDNS_EDIT = 32772;
inline constexpr int ID_DDNS_DELETE = 32773;
inline constexpr int ID_SERVICE_START = 32774;
inline constexpr int ID_SERVICE_STOP = 32775;
inline constexpr int ID_SERVICE_INSTALL = 32776;
inline constexpr int ID_SERVICE_REMOVE = 32777;
inline constexpr int ID_SETTINGS = 32779;
inline constexpr int ID_SERVICE_TEST = 32780;
inline constexpr int ID_HELP_PAGE = 32781;
inline constexpr int ID_DDNS_HISTORY = 32782;

// The framework's standard commands.
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_EDIT_COPY = 57634;
inline constexpr int ID_EDIT_CUT = 57635;
inline constexpr int ID_EDIT_PASTE = 57637;
inline constexpr int ID_EDIT_UNDO = 57643;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_NEXT_PANE = 57680;
inline constexpr int ID_PREV_PANE = 57681;

// Dialog controls.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDCLOSE = 8;
inline constexpr int IDC_NAME = 1001;
inline constexpr int IDC_PROVIDER = 1002;
inline constexpr int IDC_AUTO = 1003;
inline constexpr int IDC_INTERVAL = 1004;
inline constexpr int IDC_SUBDOMAIN = 1005;
inline constexpr int IDC_SETPASSWORD = 1006;
inline constexpr int IDC_DOMAIN = 1007;
inline constexpr int IDC_USERID = 1008;
inline constexpr int IDC_PASSWORD = 1009;
inline constexpr int IDC_LOG = 1010;
inline constexpr int IDC_TIMEOUT = 1011;
inline constexpr int IDC_EMAIL = 1012;
inline constexpr int IDC_ADDRESSES = 1030;
inline constexpr int IDC_DETECT_AUTO = 1014;
inline constexpr int IDC_DETECT_SITE = 1015;
inline constexpr int IDC_SITE = 1016;
inline constexpr int IDC_QUERY = 1017;
inline constexpr int IDC_QUERY_OUTPUT = 1018;
inline constexpr int IDC_QUERY_RESULT = 1019;
inline constexpr int IDC_TEST_STATUS = 1020;
inline constexpr int IDC_TEST_LOG = 1021;
inline constexpr int IDC_TEST_START = 1022;

// String 57344, the application title: the caption of every message box.
inline constexpr char kAppTitle[] = "Tolva";
