// TLSSocketLayer: the layer under a TLS stream, a TCP socket whose non-blocking writes never lose
// bytes. The TLS engine hands each encrypted record over in one write and forgets it; what the
// kernel cannot take at once is kept here, in order, until the connection flushes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

class TLSSocketLayer {
public:
	using executor_type = boost::asio::ip::tcp::socket::executor_type;
	using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;

	explicit TLSSocketLayer(boost::asio::ip::tcp::socket& socket) : socket(&socket) {}

	executor_type get_executor() { return socket->get_executor(); }
	lowest_layer_type& lowest_layer() { return socket->lowest_layer(); }
	boost::asio::ip::tcp::socket& tcp() { return *socket; }

	template <class Buffers>
	std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
		return socket->read_some(buffers, ec);
	}

	// Takes the whole range: sends what the kernel accepts now and keeps the rest (all of it while
	// older bytes wait or are in flight). Only a real socket error is returned.
	template <class Buffers>
	std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
		// A handshake thread has the socket in blocking mode: there every byte goes out now.
		if (!socket->non_blocking()) return boost::asio::write(*socket, buffers, ec);
		std::size_t total = boost::asio::buffer_size(buffers);
		std::size_t sent = 0;
		ec = {};
		if (unsent.empty() && !flushInFlight) {
			sent = socket->write_some(buffers, ec);
			if (ec == boost::asio::error::would_block) ec = {};
			if (ec) return 0;
		}
		keep(buffers, sent);
		return total;
	}

	template <class Buffers, class Handler>
	auto async_read_some(const Buffers& buffers, Handler&& handler) {
		return socket->async_read_some(buffers, std::forward<Handler>(handler));
	}
	// Used by handshakes on the network thread, before any byte can have been kept.
	template <class Buffers, class Handler>
	auto async_write_some(const Buffers& buffers, Handler&& handler) {
		return socket->async_write_some(buffers, std::forward<Handler>(handler));
	}

	// Bytes taken but not yet sent, to be sent by the owner; while its send is in flight
	// (`flushInFlight`) every later byte is kept behind them.
	std::vector<unsigned char>& unsentBytes() { return unsent; }
	bool flushInFlight = false;

private:
	// Appends the range's bytes after the first `skip`.
	template <class Buffers>
	void keep(const Buffers& buffers, std::size_t skip) {
		for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
		     ++it) {
			boost::asio::const_buffer piece(*it);
			std::size_t drop = std::min(skip, piece.size());
			skip -= drop;
			auto* bytes = static_cast<const unsigned char*>(piece.data());
			unsent.insert(unsent.end(), bytes + drop, bytes + piece.size());
		}
	}

	boost::asio::ip::tcp::socket* socket;
	std::vector<unsigned char> unsent;
};
