#pragma once
// The record sources of the grids bound to DATA.LDA. The owner account of
// the friends lists is a bound parameter ("?"), never spliced into the text:
//   QSqlQuery q(db); q.prepare(kGridFriends); q.addBindValue(gMyAccount);
//   q.exec(); model->setQuery(std::move(q));
namespace qv {

// Station users (Form1 at load, 站内网友).
inline constexpr char kGridStationUsers[] =
    "select  DATA_DSRV.IP_ID,  DATA_DSRV.NAME ,  DATA_DSRV.USER_ID, DATA_DSRV.UP_TIME , DATA_DSRV.BZ from DATA_DSRV   ";
// Users found on line (找到网友).
inline constexpr char kGridOnlineUsers[] =
    "select  DATA_ALL.IP_ID,  DATA_ALL.NAME ,  DATA_ALL.USER_ID, DATA_ALL.UP_TIME , DATA_ALL.BZ from DATA_ALL   ";
// The owner's friends; one parameter: the owner account.
inline constexpr char kGridFriends[] =
    "select  DATA_F.IP,  DATA_F.YHM ,  DATA_F.ZH, DATA_F.xcw , DATA_F.nl from DATA_F     where  trim(DATA_F.MYZH) = ?";
// The owner's friends on line; one parameter: the owner account.
inline constexpr char kGridFriendsOnline[] =
    "select  DATA_F.IP,  DATA_F.YHM ,  DATA_F.ZH, DATA_F.xcw , DATA_F.nl from DATA_F  where  trim(DATA_F.IP) <> '' and  trim(DATA_F.MYZH) = ?";
// Game stations (station window).
inline constexpr char kGridStations[] =
    "select  DSRV_C.NS , DSRV_C.D_name , DSRV_C.D_DIZI , DSRV_C.D_ZH , DSRV_C.IP from DSRV_C   ";
// Accounts allowed to publish (information board).
inline constexpr char kGridXinyong[] = "select  *  from XINYONG   ";

} // namespace qv
