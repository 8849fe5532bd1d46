-- The export script under real Lua 5.1 and LuaSocket, against a stand-in simulator.
--
--   lua5.1 export_test.lua <path to sim/Export.lua>              every case, each in a fresh process
--   lua5.1 export_test.lua <path to sim/Export.lua> <case name>  one case
--
-- Each case installs the script into a scratch Saved Games folder the way a pilot does,
-- loads the user's Export.lua as the simulator does, drives the export callbacks and
-- receives the datagrams on a local port.
local here = string.match(arg[0], "^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path

local socket = require("socket")
local fake = require("fake_sim")

local script_path = arg[1]
local only_case = arg[2]

local KEYS = {
  "Vx", "Vy", "Vz", "Ax", "Ay", "Az", "Pitch", "Roll", "Yaw",
  "PitchRate", "RollRate", "YawRate", "PosX", "PosY", "PosZ",
}

-- Checks ---------------------------------------------------------------------------------

local function fail(message)
  error(message, 0)
end

local function check(condition, message)
  if not condition then
    fail(message)
  end
end

local function check_eq(actual, expected, what)
  if actual ~= expected then
    fail(string.format("%s: got %s, want %s", what, tostring(actual), tostring(expected)))
  end
end

local function is_json_number(s)
  local body = string.gsub(s, "^%-", "", 1)
  local int, frac, exp = string.match(body, "^(%d+)(%.?%d*)([eE]?[+-]?%d*)$")
  if not int then
    return false
  end
  if #int > 1 and string.sub(int, 1, 1) == "0" then
    return false
  end
  if frac ~= "" and #frac < 2 then
    return false
  end
  return exp == "" or string.match(exp, "^[eE][+-]?%d+$") ~= nil
end

-- One datagram: exactly one line, one flat JSON object of numbers. Returns the keys in
-- order and the numbers by key.
local function parse_datagram(data)
  check(#data <= 4096, "datagram longer than 4096 bytes")
  local body = string.match(data, "^{(.*)}\n$")
  check(body, "not one JSON object ending in one line end: " .. data)
  check(not string.find(body, "[\r\n]"), "more than one line in a datagram: " .. data)
  local keys, values = {}, {}
  for member in string.gmatch(body .. ",", "([^,]*),") do
    local key, text = string.match(member, '^"(%a+)":(.+)$')
    check(key, "bad member '" .. member .. "' in " .. data)
    check(is_json_number(text), "not a JSON number: " .. member)
    check(values[key] == nil, "key twice: " .. key)
    keys[#keys + 1] = key
    values[key] = tonumber(text)
  end
  return keys, values
end

local function check_key_order(keys)
  local rank = {}
  for i, key in ipairs(KEYS) do
    rank[key] = i
  end
  for i, key in ipairs(keys) do
    check(rank[key], "unknown key " .. key)
    if i > 1 then
      check(rank[keys[i - 1]] < rank[key], "keys out of order: " .. keys[i - 1] .. " before " .. key)
    end
  end
end

local function check_values(values, expected, what)
  for _, key in ipairs(KEYS) do
    local want = expected[key]
    if want == nil then
      check(values[key] == nil, what .. ": " .. key .. " should be left out")
    else
      check(values[key] ~= nil, what .. ": " .. key .. " missing")
      check(values[key] == want, string.format("%s: %s = %.17g, want %.17g", what, key, values[key], want))
    end
  end
end

-- Scripted flight ----------------------------------------------------------------------

-- Every source value differs, so a value taken from the wrong place shows; several need
-- all 17 digits to round-trip.
local function distinct_flight()
  return {
    time = 10.0,
    allowed = true,
    velocity = {x = 0.1, y = -1 / 3, z = 12345.678901234567},
    acceleration = {x = 2 ^ -40, y = 1.0000000000000002, z = -7.25e-5},
    rates = {x = 0.011, y = -0.022, z = 0.033},
    self_data = {
      Heading = 5.934119456780721,   -- 340 deg
      Pitch = -0.123456789,
      Bank = 0.7071067811865476,
      Position = {x = -283746.123456789, y = 4.9406564584124654e-324, z = 1.7976931348623157e308},
    },
  }
end

local function expected_from(sim)
  return {
    Vx = sim.velocity.x, Vy = sim.velocity.y, Vz = sim.velocity.z,
    Ax = sim.acceleration.x, Ay = sim.acceleration.y, Az = sim.acceleration.z,
    Pitch = sim.self_data.Pitch, Roll = sim.self_data.Bank, Yaw = sim.self_data.Heading,
    PitchRate = sim.rates.z, RollRate = sim.rates.x, YawRate = sim.rates.y,
    PosX = sim.self_data.Position.x, PosY = sim.self_data.Position.y, PosZ = sim.self_data.Position.z,
  }
end

-- Another export script that was installed first; it counts its calls.
local EARLIER_CODE = [[
earlier = {start = 0, before = 0, after = 0, stop = 0, next_event = 0}
function LuaExportStart() earlier.start = earlier.start + 1 return "start result" end
function LuaExportBeforeNextFrame() earlier.before = earlier.before + 1 end
function LuaExportAfterNextFrame() earlier.after = earlier.after + 1 end
function LuaExportStop() earlier.stop = earlier.stop + 1 end
function LuaExportActivityNextEvent(t) earlier.next_event = earlier.next_event + 1 return t + 1 end
earlier.before_fn = LuaExportBeforeNextFrame
earlier.next_event_fn = LuaExportActivityNextEvent
]]

local receiver

local function install(edits, earlier_code)
  receiver = fake.receiver()
  edits = edits or {}
  edits["local PORT = 28777"] = "local PORT = " .. receiver.port
  fake.install_api()
  fake.sim = distinct_flight()
  fake.make_saved_games(script_path, edits, earlier_code)
  fake.load_user_export()
end

-- One simulator frame, as the simulator calls the export callbacks.
local function frame(time)
  if time then
    fake.sim.time = time
  end
  if LuaExportBeforeNextFrame then
    LuaExportBeforeNextFrame()
  end
  LuaExportAfterNextFrame()
end

local function one_datagram(what)
  local got = receiver.drain()
  check_eq(#got, 1, what .. ": datagrams")
  return parse_datagram(got[1])
end

local function nothing_sent(what)
  check_eq(#receiver.drain(0.1), 0, what .. ": datagrams")
end

-- Cases ------------------------------------------------------------------------------------

local cases = {}
local order = {}
local function case(name, body)
  cases[name] = body
  order[#order + 1] = name
end

case("install_line_is_the_documented_one", function()
  local text = fake.read_file(script_path)
  check(string.find(text, fake.INSTALL_LINE, 1, true), "the script's header does not give the install line " .. fake.INSTALL_LINE)
end)

case("all_fifteen_values_at_full_precision_from_their_sources", function()
  install()  -- no earlier callbacks at all
  LuaExportStart()
  frame()
  local keys, values = one_datagram("first frame")
  check_eq(#keys, 15, "keys sent")
  check_key_order(keys)
  check_values(values, expected_from(fake.sim), "first frame")

  -- Every frame reads afresh.
  fake.sim.self_data.Heading = 0.5
  fake.sim.rates.y = 0.25
  frame(11.0)
  local _, later = one_datagram("second frame")
  check_eq(later.Yaw, 0.5, "Yaw after the heading changed")
  check_eq(later.YawRate, 0.25, "YawRate after the rate changed")
  LuaExportStop()
end)

case("sign_constants_flip_their_values_only", function()
  install({
    ["local YAW_SIGN = 1"] = "local YAW_SIGN = -1",
    ["local PITCH_SIGN = 1"] = "local PITCH_SIGN = -1",
    ["local ROLL_SIGN = 1"] = "local ROLL_SIGN = -1",
    ["local PITCH_RATE_SIGN = 1"] = "local PITCH_RATE_SIGN = -1",
    ["local ROLL_RATE_SIGN = 1"] = "local ROLL_RATE_SIGN = -1",
    ["local YAW_RATE_SIGN = 1"] = "local YAW_RATE_SIGN = -1",
  })
  LuaExportStart()
  frame()
  local _, values = one_datagram("flipped")
  local expected = expected_from(fake.sim)
  for _, key in ipairs({"Yaw", "Pitch", "Roll", "PitchRate", "RollRate", "YawRate"}) do
    expected[key] = -expected[key]
  end
  check_values(values, expected, "flipped")
  LuaExportStop()
end)

case("values_that_are_not_finite_numbers_are_left_out", function()
  install()
  LuaExportStart()
  fake.sim.velocity = {x = 0 / 0, y = 1.5, z = math.huge}
  fake.sim.acceleration = {x = -math.huge, y = 1.0, z = 0.25}
  fake.sim.rates = {x = 0.5, y = nil, z = true}
  fake.sim.self_data.Pitch = "0.1"
  fake.sim.self_data.Bank = nil
  fake.sim.self_data.Heading = 1.25
  fake.sim.self_data.Position = {x = 7.0, y = 0 / 0, z = -8.0}
  frame()
  local got = receiver.drain()
  check_eq(#got, 1, "datagrams")
  check(not string.find(string.lower(got[1]), "nan") and not string.find(string.lower(got[1]), "inf"),
    "non-finite text in " .. got[1])
  local _, values = parse_datagram(got[1])
  check_values(values, {Vy = 1.5, Ay = 1.0, Az = 0.25, RollRate = 0.5, Yaw = 1.25, PosX = 7.0, PosZ = -8.0},
    "partly broken sample")

  -- Nothing usable at all: no datagram rather than an empty object.
  fake.sim.velocity = {x = 0 / 0, y = 0 / 0, z = 0 / 0}
  fake.sim.acceleration = nil
  fake.sim.rates = nil
  fake.sim.self_data = {Heading = math.huge, Position = "here"}
  frame(11.0)
  nothing_sent("nothing finite")
  LuaExportStop()
end)

case("at_most_about_100_datagrams_a_second", function()
  install()
  LuaExportStart()
  -- 2 s of frames at 200 Hz of model time.
  local n = 0
  for k = 0, 399 do
    frame(100.0 + k * 0.005)
    n = n + receiver.poll()
  end
  n = n + #receiver.drain()
  check(n <= 201, "200 Hz frames for 2 s sent " .. n .. " datagrams, want at most about 200")
  check(n >= 195, "200 Hz frames for 2 s sent only " .. n .. " datagrams, want about 200")

  -- Slower frames are all sent.
  for k = 1, 60 do
    frame(200.0 + k / 60)
  end
  check_eq(#receiver.drain(), 60, "datagrams from 60 frames at 60 Hz")

  -- Model time standing still (pause): one datagram, then silence.
  for _ = 1, 20 do
    frame(300.0)
  end
  check_eq(#receiver.drain(), 1, "datagrams from 20 frames at one model time")

  -- Model time going back (a new mission in the same environment) sends at once.
  frame(1.0)
  check_eq(#receiver.drain(), 1, "datagrams after model time went back")
  LuaExportStop()
end)

case("earlier_callbacks_are_kept_and_called", function()
  install(nil, EARLIER_CODE)
  check(LuaExportBeforeNextFrame == earlier.before_fn, "LuaExportBeforeNextFrame was replaced")
  check(LuaExportActivityNextEvent == earlier.next_event_fn, "LuaExportActivityNextEvent was replaced")

  check_eq(LuaExportStart(), "start result", "result of the chained LuaExportStart")
  for k = 1, 10 do
    frame(k * 0.1)
  end
  check_eq(LuaExportActivityNextEvent(5), 6, "LuaExportActivityNextEvent")
  LuaExportStop()
  check_eq(earlier.start, 1, "earlier LuaExportStart calls")
  check_eq(earlier.before, 10, "earlier LuaExportBeforeNextFrame calls")
  check_eq(earlier.after, 10, "earlier LuaExportAfterNextFrame calls")
  check_eq(earlier.stop, 1, "earlier LuaExportStop calls")
  check_eq(#receiver.drain(), 10, "our datagrams beside them")
end)

case("failing_export_functions_stay_inside", function()
  install(nil, EARLIER_CODE)
  LuaExportStart()

  for _, name in ipairs({"LoGetModelTime", "LoGetSelfData", "LoGetVectorVelocity", "LoGetAngularVelocity",
                         "LoGetAccelerationUnits", "LoIsOwnshipExportAllowed"}) do
    fake.failing[name] = true
  end
  frame(1.0)
  nothing_sent("every export function failing")

  -- Only the own-aircraft table fails: the rest still goes out.
  fake.failing = {LoGetSelfData = true}
  frame(2.0)
  local _, values = one_datagram("LoGetSelfData failing")
  local expected = expected_from(fake.sim)
  for _, key in ipairs({"Pitch", "Roll", "Yaw", "PosX", "PosY", "PosZ"}) do
    expected[key] = nil
  end
  check_values(values, expected, "LoGetSelfData failing")

  -- Without model time the wall clock paces the sending.
  fake.failing = {LoGetModelTime = true}
  frame()
  one_datagram("LoGetModelTime failing")

  LuaExportStop()
  check_eq(earlier.after, 3, "earlier LuaExportAfterNextFrame calls")
end)

case("own_aircraft_export_not_allowed_sends_nothing", function()
  install()
  LuaExportStart()
  fake.sim.allowed = false
  frame(1.0)
  nothing_sent("export not allowed")

  -- Versions without the check export freely.
  LoIsOwnshipExportAllowed = nil
  frame(2.0)
  one_datagram("no LoIsOwnshipExportAllowed")
  LuaExportStop()
end)

case("no_aircraft_sends_nothing", function()
  install()
  LuaExportStart()
  fake.sim.self_data, fake.sim.velocity, fake.sim.rates, fake.sim.acceleration = nil, nil, nil, nil
  for k = 1, 5 do
    frame(k * 0.1)
  end
  nothing_sent("no aircraft")
  LuaExportStop()
end)

case("missing_luasocket_is_reported_once_and_breaks_nothing", function()
  local printed = {}
  print = function(...)
    printed[#printed + 1] = table.concat({...}, " ")
  end
  install(nil, EARLIER_CODE)
  package.loaded.socket = nil
  package.preload.socket = function()
    error("module 'socket' not found (scripted)")
  end

  LuaExportStart()
  for k = 1, 50 do
    frame(k * 0.1)
  end
  LuaExportStop()
  check_eq(earlier.start, 1, "earlier LuaExportStart calls")
  check_eq(earlier.after, 50, "earlier LuaExportAfterNextFrame calls")
  check_eq(earlier.stop, 1, "earlier LuaExportStop calls")
  check_eq(#printed, 1, "lines reported")
  check(string.find(printed[1], "socket", 1, true), "report does not name the socket: " .. printed[1])
  nothing_sent("without LuaSocket")
end)

case("send_errors_are_reported_a_few_times_into_the_log_and_break_nothing", function()
  local printed = {}
  log = {WARNING = 16, write = function(subsystem, level, message)
    check_eq(level, 16, "log level")
    printed[#printed + 1] = subsystem .. " " .. message
  end}
  install({['local HOST = "127.0.0.1"'] = 'local HOST = "no-such-host.invalid"'}, EARLIER_CODE)
  LuaExportStart()
  for k = 1, 100 do
    frame(k * 0.1)
  end
  LuaExportStop()
  check_eq(earlier.after, 100, "earlier LuaExportAfterNextFrame calls")
  check(#printed >= 1 and #printed <= 5, "lines reported: " .. #printed .. ", want 1 to 5")
end)

case("loaded_after_the_start_opens_on_the_first_frame_and_stops_for_good", function()
  install()
  frame(1.0)  -- no LuaExportStart before: the script came late
  one_datagram("first frame without a start")
  LuaExportStop()
  frame(2.0)
  nothing_sent("frame after the stop")

  -- The next mission starts again.
  LuaExportStart()
  frame(0.0)
  one_datagram("after a new start")
  LuaExportStop()
end)

-- Runner -----------------------------------------------------------------------------------

local function shell_quote(s)
  return "'" .. string.gsub(s, "'", "'\\''") .. "'"
end

if not script_path then
  io.stderr:write("usage: lua5.1 export_test.lua <Export.lua> [case]\n")
  os.exit(2)
end

if only_case then
  local body = cases[only_case]
  if not body then
    io.stderr:write("no such case: " .. only_case .. "\n")
    os.exit(2)
  end
  local ok, err = pcall(body)
  if receiver then
    receiver.close()
  end
  fake.cleanup()
  if not ok then
    io.stderr:write("FAIL " .. only_case .. ": " .. tostring(err) .. "\n")
    os.exit(1)
  end
  os.exit(0)
end

-- Every case in a process of its own, so each loads the script into a clean environment.
local interpreter = arg[-1] or "lua5.1"
local failed = 0
for _, name in ipairs(order) do
  local status = os.execute(table.concat({shell_quote(interpreter), shell_quote(arg[0]),
    shell_quote(script_path), shell_quote(name)}, " "))
  if status == 0 then
    print("ok   " .. name)
  else
    print("FAIL " .. name)
    failed = failed + 1
  end
end
print(string.format("%d of %d cases passed", #order - failed, #order))
os.exit(failed == 0 and 0 or 1)
