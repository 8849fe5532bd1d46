-- Runs the export script as the simulator would for a while, with one fixed flight state,
-- sending to a running Tavrel.
--
--   lua5.1 drive_export.lua <Export.lua> <port> <seconds> <frames per second> name=value ...
--
-- Names: heading pitch bank vx vy vz ax ay az wx wy wz px py pz (the simulator's own
-- quantities: LoGetSelfData Heading/Pitch/Bank, LoGetVectorVelocity, LoGetAccelerationUnits,
-- LoGetAngularVelocity, LoGetSelfData Position). Prints the number of frames driven.
local here = string.match(arg[0], "^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path

local socket = require("socket")
local fake = require("fake_sim")

local script_path, port, seconds, fps = arg[1], tonumber(arg[2]), tonumber(arg[3]), tonumber(arg[4])
if not (script_path and port and seconds and fps) then
  io.stderr:write("usage: lua5.1 drive_export.lua <Export.lua> <port> <seconds> <fps> name=value ...\n")
  os.exit(2)
end

local v = {}
for i = 5, #arg do
  local name, value = string.match(arg[i], "^(%a+)=(.+)$")
  assert(name and tonumber(value), "bad value argument: " .. arg[i])
  v[name] = tonumber(value)
end

fake.install_api()
fake.sim = {
  time = 0.0,
  allowed = true,
  velocity = {x = v.vx, y = v.vy, z = v.vz},
  acceleration = {x = v.ax, y = v.ay, z = v.az},
  rates = {x = v.wx, y = v.wy, z = v.wz},
  self_data = {
    Heading = v.heading, Pitch = v.pitch, Bank = v.bank,
    Position = {x = v.px, y = v.py, z = v.pz},
  },
}
fake.make_saved_games(script_path, {["local PORT = 28777"] = "local PORT = " .. port})

local ok, err = pcall(function()
  fake.load_user_export()
  LuaExportStart()
  local start = socket.gettime()
  local frames = 0
  while socket.gettime() - start < seconds do
    fake.sim.time = socket.gettime() - start
    LuaExportAfterNextFrame()
    frames = frames + 1
    socket.sleep(1 / fps)
  end
  LuaExportStop()
  print("frames " .. frames)
end)
fake.cleanup()
if not ok then
  io.stderr:write(tostring(err) .. "\n")
  os.exit(1)
end
