import type { HandleClientError } from '@sveltejs/kit';

// Errors a page raises itself and the router's own (a missing route) reach
// the error page as they are; anything else is logged and shown as a 500.
export const handleError: HandleClientError = ({ error, status, message }) => {
  if (status === 404 || status !== 500) return { message };
  console.error(error);
  return { message: 'Internal Error' };
};
