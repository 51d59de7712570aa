// lmu-sim: a stand-in for the game on a machine without it. Publishes the shared-memory block
// from a scripted session and serves the game's REST paths plus a small control interface.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <iostream>

#include "net/http_server.hpp"
#include "options.hpp"
#include "rest_service.hpp"
#include "simulator.hpp"

int main(int argc, char** argv) {
  auto options = lmusim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "lmu-sim: " << options.error().text << "\n" << lmusim::usage();
    return 2;
  }
  if (options->showHelp) {
    std::cout << lmusim::usage();
    return 0;
  }

  auto block = lmusim::SharedBlock::create(options->shmName);
  if (!block) {
    std::cerr << "lmu-sim: " << block.error().text << "\n";
    return 1;
  }
  lmusim::Session session(options->session);
  for (lmusim::Check c : options->failing) session.setFailing(c, true);
  lmusim::Simulator sim(std::move(session), std::move(*block), options->rateHz);

  // The first frame is in the block before the port opens: whoever waits for the port finds it.
  sim.start();

  boost::asio::io_context ioc;
  kov::net::ServerOptions serverOptions;
  serverOptions.port = options->restPort;
  serverOptions.bodyLimit = 64 << 10;
  kov::net::HttpServer server(ioc, serverOptions);
  if (auto r = server.listen(); !r) {
    std::cerr << "lmu-sim: rest: " << r.error().text << "\n";
    return 1;
  }
  server.serve(lmusim::makeRouter(sim));

  boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&ioc](const boost::system::error_code&, int) { ioc.stop(); });
  std::cout << "lmu-sim: block /" << options->shmName << " (" << kov::game::kBlockSize << " bytes) at "
            << options->rateHz << " Hz, REST and control on http://localhost:" << options->restPort << "/"
            << std::endl;
  ioc.run();
  // Leaving scope stops the frames and removes the block's name, as the game does on exit.
  return 0;
}
