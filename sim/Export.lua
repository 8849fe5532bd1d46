-- Tavrel flight-state export (Lua 5.1, runs inside the simulator's export environment).
--
-- On every frame of a mission it reads the own aircraft's position, velocity, attitude,
-- angular rates and acceleration and sends them to Tavrel as one line of JSON in one UDP
-- datagram, at most about 100 datagrams a second:
--
--   {"Vx":..,"Vy":..,"Vz":..,"Ax":..,"Ay":..,"Az":..,"Pitch":..,"Roll":..,"Yaw":..,
--    "PitchRate":..,"RollRate":..,"YawRate":..,"PosX":..,"PosY":..,"PosZ":..}
--
-- A value that the simulator does not give, or that is not a finite number, is left out of
-- the line; Tavrel then keeps the value it had. Numbers carry 17 significant digits, so
-- every double arrives unchanged.
--
-- Installing: put this file in  Saved Games\<simulator folder>\Scripts\Tavrel\Export.lua
-- and add this one line at the end of  Saved Games\<simulator folder>\Scripts\Export.lua
-- (create that file with just this line if there is none):
--
--   dofile(lfs.writedir()..'Scripts/Tavrel/Export.lua')
--
-- Other export scripts keep working: the export callbacks defined before this file is
-- loaded are kept and called after ours, and LuaExportBeforeNextFrame and
-- LuaExportActivityNextEvent are left alone. Nothing that fails in here (no aircraft, no
-- LuaSocket, a socket error, a failing export function) reaches the simulator or the
-- other scripts: all our work runs under pcall.
--
-- Where each value comes from, and why its sign is the one Tavrel expects.
--
-- Tavrel's frame: world vectors with the second component vertical (up positive); Yaw 0
-- along +Vx and growing as the nose turns towards +Vz; Pitch positive nose up; Roll
-- positive right wing down; PitchRate positive nose rising; RollRate positive rolling
-- right; YawRate positive while the heading DECREASES (the rudder loop asks for a
-- negative yaw rate to turn to a larger heading).
--
-- The simulator's frame. Its own reference list of export functions (Scripts\Export.lua
-- in the installation folder) says: LoGetVectorVelocity is the "vector of self velocity
-- (world axis)"; LoGetSelfData gives Heading, Pitch and Bank in "radians" and Position
-- {x,y,z} "in internal ... coordinate system"; LoGetAltitude(x, z) and
-- LoLoCoordinatesToGeoCoordinates(x, z) take x and z as the two horizontal coordinates
-- (x northing, z easting, as export tools describe them), so y is up. World axes: x north,
-- y up, z east, metres. That is right-handed (north x up = east). Export tools describe an
-- object's orientation vectors as x forward, y up, z right: body axes of the same
-- handedness.
--
--   key        taken from                     sign
--   Vx Vy Vz   LoGetVectorVelocity().x y z    as is [m/s]. World axes, documented.
--   PosX..Z    LoGetSelfData().Position.x y z as is [m]. World axes, documented.
--   Ax Ay Az   LoGetAccelerationUnits().x y z as is [g]: load factors Nx Ny Nz in BODY
--                                             axes (Ny about +1 in level flight), not world
--                                             axes. Tavrel only shows them on its status
--                                             line; nothing flies on them.
--   Yaw        LoGetSelfData().Heading        YAW_SIGN = +1. A heading: 0 at north (+x),
--                                             growing clockwise seen from above, so east
--                                             (+z) is +pi/2, exactly Tavrel's yaw. The list
--                                             says only "radians"; clockwise is what a
--                                             heading means, and export scripts take the
--                                             course over ground as atan2(Vz, Vx) on the
--                                             same scale. Near certain.
--   Pitch      LoGetSelfData().Pitch          PITCH_SIGN = +1, nose up positive. The list
--                                             says only "radians". Near certain.
--   Roll       LoGetSelfData().Bank           ROLL_SIGN = +1, taken as right wing down
--                                             positive (the usual bank sign, and the one
--                                             that matches RollRate below). The list says
--                                             only "radians": UNCERTAIN.
--   RollRate   LoGetAngularVelocity().x       ROLL_RATE_SIGN = +1.
--   YawRate    LoGetAngularVelocity().y       YAW_RATE_SIGN = +1.
--   PitchRate  LoGetAngularVelocity().z       PITCH_RATE_SIGN = +1.
--              The list says only "angular velocity euler angles, rad per sec": neither
--              the axes nor the signs are documented. Taken as body rates about x forward,
--              y up, z right by the right-hand rule: about forward, up turns towards right
--              (rolling right positive); about up, forward turns towards left (nose left,
--              heading decreasing, positive: Tavrel's YawRate as it is); about right,
--              forward turns towards up (nose rising positive). A motion-platform export
--              script notes the same three signs from what it measured. UNCERTAIN, as no
--              official text says so.
--
-- If Tavrel's status line shows one of these with the wrong sign (roll left and watch Roll
-- and RollRate go negative; turn right and watch Yaw grow and YawRate go negative), flip
-- the constant below; nothing else needs to change.

-- Where Tavrel listens: its UDP_HOST and UDP_PORT settings.
local HOST = "127.0.0.1"
local PORT = 28777

local SEND_INTERVAL = 0.01   -- [s] of model time between datagrams: at most about 100 a second
local TIME_SLACK = 1e-6      -- [s] rounding of model time that still counts as a full interval

-- Sign of each attitude and rate as sent: +1 or -1 (see the table above).
local YAW_SIGN = 1
local PITCH_SIGN = 1
local ROLL_SIGN = 1
local PITCH_RATE_SIGN = 1
local ROLL_RATE_SIGN = 1
local YAW_RATE_SIGN = 1

local KEYS = {
  "Vx", "Vy", "Vz", "Ax", "Ay", "Az", "Pitch", "Roll", "Yaw",
  "PitchRate", "RollRate", "YawRate", "PosX", "PosY", "PosZ",
}

local MAX_REPORTS = 5        -- log lines at most per session, so a failing frame cannot flood the log

local socket_lib = nil       -- LuaSocket, once loaded
local udp = nil              -- our socket while a mission runs
local address = nil          -- HOST as a numeric address (sendto takes no names)
local open_tried = false     -- opening is tried once per mission (by the start, or by the
                             -- first frame when this file was loaded after the start)
local last_send = nil        -- [s] model time of the last datagram
local reports = 0

-- Problems go to the simulator's log (Saved Games\<simulator folder>\Logs) when its logger is
-- there, else to print.
local function report(message)
  if reports >= MAX_REPORTS then
    return
  end
  reports = reports + 1
  local text = "Tavrel export: " .. tostring(message)
  if type(log) == "table" and type(log.write) == "function" and log.WARNING then
    if pcall(log.write, "TAVREL", log.WARNING, text) then
      return
    end
  end
  pcall(print, text)
end

-- The simulator's LuaSocket lives in its installation folder, which is not on the
-- default search path of the export environment.
local function add_luasocket_path()
  if type(lfs) ~= "table" or type(lfs.currentdir) ~= "function" then
    return
  end
  local dir = lfs.currentdir()
  local lua_path = ";" .. dir .. "/LuaSocket/?.lua"
  local c_path = ";" .. dir .. "/LuaSocket/?.dll"
  if not string.find(package.path, lua_path, 1, true) then
    package.path = package.path .. lua_path
  end
  if not string.find(package.cpath, c_path, 1, true) then
    package.cpath = package.cpath .. c_path
  end
end

local function open()
  open_tried = true
  add_luasocket_path()
  socket_lib = require("socket")
  address = socket_lib.dns.toip(HOST) or HOST
  local s, err = socket_lib.udp()
  if not s then
    error("cannot create the UDP socket: " .. tostring(err))
  end
  s:settimeout(0)  -- a full send buffer drops the datagram instead of stalling a frame
  udp = s
  last_send = nil
end

local function close()
  if udp then
    pcall(udp.close, udp)
  end
  udp = nil
  last_send = nil
end

-- Result of one export function, or nil when it is missing or fails.
local function read(f)
  if type(f) ~= "function" then
    return nil
  end
  local ok, result = pcall(f)
  if ok then
    return result
  end
  return nil
end

local function field(t, name)
  if type(t) == "table" then
    return t[name]
  end
  return nil
end

local function signed(x, sign)
  if type(x) == "number" then
    return x * sign
  end
  return nil
end

local function is_finite(x)
  return type(x) == "number" and x == x and x ~= math.huge and x ~= -math.huge
end

-- "%.17g" round-trips every double. A numeric locale with a decimal comma (another script
-- may set one) would break the JSON, and "%g" writes no other comma.
local function number_text(x)
  return (string.gsub(string.format("%.17g", x), ",", "."))
end

local function ownship_allowed()
  if LoIsOwnshipExportAllowed == nil then
    return true  -- versions without the check export the own aircraft freely
  end
  return read(LoIsOwnshipExportAllowed) and true or false
end

local function model_time()
  local t = read(LoGetModelTime)
  if is_finite(t) then
    return t
  end
  return socket_lib.gettime()
end

-- One JSON line with every finite value, or nil when there is none.
local function flight_line()
  local self_data = read(LoGetSelfData)
  local velocity = read(LoGetVectorVelocity)
  local acceleration = read(LoGetAccelerationUnits)
  local rates = read(LoGetAngularVelocity)
  local position = field(self_data, "Position")

  local values = {
    Vx = field(velocity, "x"),
    Vy = field(velocity, "y"),
    Vz = field(velocity, "z"),
    Ax = field(acceleration, "x"),
    Ay = field(acceleration, "y"),
    Az = field(acceleration, "z"),
    Pitch = signed(field(self_data, "Pitch"), PITCH_SIGN),
    Roll = signed(field(self_data, "Bank"), ROLL_SIGN),
    Yaw = signed(field(self_data, "Heading"), YAW_SIGN),
    PitchRate = signed(field(rates, "z"), PITCH_RATE_SIGN),
    RollRate = signed(field(rates, "x"), ROLL_RATE_SIGN),
    YawRate = signed(field(rates, "y"), YAW_RATE_SIGN),
    PosX = field(position, "x"),
    PosY = field(position, "y"),
    PosZ = field(position, "z"),
  }

  local parts = {}
  for i = 1, #KEYS do
    local key = KEYS[i]
    local x = values[key]
    if is_finite(x) then
      parts[#parts + 1] = '"' .. key .. '":' .. number_text(x)
    end
  end
  if #parts == 0 then
    return nil
  end
  return "{" .. table.concat(parts, ",") .. "}\n"
end

local function on_start()
  close()
  open()
end

local function on_frame()
  if not udp then
    if open_tried then
      return
    end
    open()
  end
  if not ownship_allowed() then
    return
  end
  local now = model_time()
  -- Model time standing still (pause) sends nothing; running backwards (a new mission)
  -- starts the count afresh.
  if last_send and now >= last_send and now - last_send < SEND_INTERVAL - TIME_SLACK then
    return
  end
  local line = flight_line()
  if line then
    local sent, err = udp:sendto(line, address, PORT)
    if not sent then
      report("send failed: " .. tostring(err))
    end
    last_send = now
  end
end

local function on_stop()
  close()
end

local function guarded(f)
  local ok, err = pcall(f)
  if not ok then
    report(err)
  end
end

-- Ours first, then the callback that was there before, whose result (if any) is passed on.
local earlier_start = LuaExportStart
local earlier_after_frame = LuaExportAfterNextFrame
local earlier_stop = LuaExportStop

LuaExportStart = function(...)
  guarded(on_start)
  if earlier_start then
    return earlier_start(...)
  end
end

LuaExportAfterNextFrame = function(...)
  guarded(on_frame)
  if earlier_after_frame then
    return earlier_after_frame(...)
  end
end

LuaExportStop = function(...)
  guarded(on_stop)
  if earlier_stop then
    return earlier_stop(...)
  end
end
